// Invites: redeemed by people whose account is not activated yet, managed by admins.
#include <fmt/format.h>

#include <algorithm>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/handlers.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "internal/time.h"

namespace devserver {
namespace {

// Bounds the work of one request, as createInvites makes all of its invites within a single store
// section.
constexpr int kMaxInvitesPerRequest = 100;

// Checked here rather than by an Admin row: invites have always been refused to others with
// this message of their own, and open to an administrator's API key.
std::optional<Reply> inviteManagerRefusal(const Principal& p) {
  if (!p.admin) return statusError(403, "only administrators may manage invites");
  return std::nullopt;
}

// The expiry a request asks for: none when empty; a 400 when it is not an RFC 3339 time in
// the future.
Outcome<std::optional<TimePoint>> requestedExpiry(const std::string& text, TimePoint now) {
  // The inner optional is the answer and the Outcome around it tells success from refusal: this is
  // a success that says "no expiry", which createInvites stores as it is.
  if (text.empty()) return std::optional<TimePoint>();
  auto t = sv::parseRFC3339(text);
  // Far-off years would not fit the clock; nobody needs an invite for that long.
  if (!t || t->sec > kLatestUnixSeconds)
    return refuse(statusError(400, fmt::format("\"expiresAt\" is not a usable time: {}", text)));
  TimePoint at = timePointOf(*t);
  // A time equal to now is refused too, so an invite is not born expired.
  if (at <= now) return refuse(statusError(400, "\"expiresAt\" is in the past"));
  return std::optional(at);
}

}  // namespace

Reply redeemInvite(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto code = textField(*body, "code");
  if (!code) return code.error();
  if (code->empty()) return statusError(400, "\"code\" is required");
  // The redemption and the reply share one section, so activationJson shows the user just as this
  // redemption left it.
  return c.with([&](State& st) {
    User& u = *st.accounts.findUser(c.caller().userId);
    // redeemInvite gives nothing on success and a problem otherwise; its code and message are
    // passed on unchanged, so clients see the reason decided there.
    if (auto problem = st.accounts.redeemInvite(u, *code, c.server.clock().now()))
      return codeError(400, problem->code, problem->message);
    return jsonReply(200, activationJson(u));
  });
}

Reply listInvites(Call& c) {
  if (auto refused = inviteManagerRefusal(c.caller())) return *refused;
  return c.with([&](State& st) {
    // Taken once for the whole list, so that every invite is described as of the same instant.
    auto now = c.server.clock().now();
    auto list = nlohmann::ordered_json::array();
    for (const auto& inv : st.accounts.invites) list.push_back(inviteJson(inv, st.accounts, now));
    return jsonReply(200, {{"invites", std::move(list)}});
  });
}

Reply createInvites(Call& c) {
  if (auto refused = inviteManagerRefusal(c.caller())) return *refused;
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto count = intField(*body, "count");
  if (!count) return count.error();
  auto maxUses = intField(*body, "maxUses");
  if (!maxUses) return maxUses.error();
  auto role = textField(*body, "role");
  if (!role) return role.error();
  auto expiresAt = textField(*body, "expiresAt");
  if (!expiresAt) return expiresAt.error();
  auto note = textField(*body, "note");
  if (!note) return note.error();
  // Zero stands for "use the default": one invite, one use, role user. These lines must stay ahead
  // of the range checks, which would refuse 0; a negative number is left alone and refused there.
  if (*count == 0) *count = 1;
  if (*maxUses == 0) *maxUses = 1;
  if (role->empty()) *role = "user";
  if (*count < 1 || *count > kMaxInvitesPerRequest)
    return statusError(400, fmt::format("\"count\" must be 1 to {}", kMaxInvitesPerRequest));
  // The upper bound also keeps the cast of maxUses to int below from losing anything.
  if (*maxUses < 1 || *maxUses > 1000000)
    return statusError(400, "\"maxUses\" must be 1 to 1000000");
  if (*role != "user" && *role != "admin")
    return statusError(400, "\"role\" must be user or admin");
  // The same instant judges the expiry, becomes createdAt and dates the reply, so the three cannot
  // disagree.
  auto now = c.server.clock().now();
  auto expiry = requestedExpiry(*expiresAt, now);
  // The whole request has been checked by this point and nothing stored yet, so a bad field never
  // leaves some of the invites behind.
  if (!expiry) return expiry.error();

  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    auto created = nlohmann::ordered_json::array();
    // With a count of 3, three invites are added that share note, role, uses and expiry, each with
    // an id and a code generated for it. The earlier ones are already in the list when
    // newInviteCode runs for the next.
    for (int64_t i = 0; i < *count; ++i) {
      a.invites.push_back({.id = newId("inv_", 8),
                           .code = a.newInviteCode(),
                           .note = *note,
                           .role = *role,
                           .maxUses = static_cast<int>(*maxUses),
                           .expiresAt = *expiry,
                           .revokedAt = std::nullopt,
                           .createdBy = c.caller().userId,
                           .createdAt = now,
                           .redemptions = {}});
      // The JSON is built from back() at once, because the next push_back may move the elements
      // and end any reference into the list.
      created.push_back(inviteJson(a.invites.back(), a, now));
    }
    return jsonReply(201, {{"invites", std::move(created)}});
  });
}

Reply revokeInvite(Call& c) {
  if (auto refused = inviteManagerRefusal(c.caller())) return *refused;
  // The id is the part between the prefix and "/revoke". When there is none, the lookup is skipped
  // and the 404 names the raw path instead.
  auto id = pathId(c.req, "/v1/admin/invites/", "/revoke");
  return c.with([&](State& st) {
    Invite* inv = id ? st.accounts.findInviteById(*id) : nullptr;
    if (!inv)
      return statusError(404, fmt::format("no such invite: {}", id.value_or(c.req.rawPath())));
    auto now = c.server.clock().now();
    // Revoking again keeps the first time and still answers 200, so a client may repeat the call.
    if (!inv->revokedAt) inv->revokedAt = now;
    return jsonReply(200, inviteJson(*inv, st.accounts, now));
  });
}

Reply deleteInvite(Call& c) {
  if (auto refused = inviteManagerRefusal(c.caller())) return *refused;
  auto id = pathId(c.req, "/v1/admin/invites/");
  return c.with([&](State& st) {
    auto& invites = st.accounts.invites;
    auto it = std::find_if(invites.begin(), invites.end(),
                           [&](const Invite& inv) { return id && inv.id == *id; });
    if (it == invites.end())
      return statusError(404, fmt::format("no such invite: {}", id.value_or(c.req.rawPath())));
    // The record goes altogether, its redemptions included, whereas a revoked invite stays in the
    // list with its time.
    invites.erase(it);
    return noContent();
  });
}

}  // namespace devserver
