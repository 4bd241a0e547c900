// Invites: redeemed by people whose account is not activated yet, managed by admins.
#include <fmt/format.h>

#include <algorithm>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/auth.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/path_id.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "internal/time.h"

namespace devserver {
namespace {

constexpr int kMaxInvitesPerRequest = 100;

std::optional<Principal> admin(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = authenticate(s, req, res);
  if (p && !p->admin) {
    writeStatusError(res, 403, "only administrators may manage invites");
    return std::nullopt;
  }
  return p;
}

void redeem(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = authenticate(s, req, res);
  if (!p) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto code = textField(*body, "code", res);
  if (!code) return;
  if (code->empty()) {
    writeStatusError(res, 400, "\"code\" is required");
    return;
  }
  s.store().with([&](State& st) {
    User& u = *st.accounts.findUser(p->userId);
    if (auto problem = st.accounts.redeemInvite(u, *code, s.clock().now())) {
      writeCodeError(res, 400, problem->code, problem->message);
      return;
    }
    writeJson(res, 200, activationJson(u));
  });
}

// The expiry a request asks for: none when empty; answers 400 and returns nothing when it
// is not an RFC 3339 time in the future.
std::optional<std::optional<TimePoint>> requestedExpiry(const std::string& text, TimePoint now,
                                                        httplib::Response& res) {
  if (text.empty()) return std::optional<TimePoint>();
  auto t = sv::parseRFC3339(text);
  // Far-off years would not fit the clock; nobody needs an invite for that long.
  if (!t || t->sec > kLatestUnixSeconds) {
    writeStatusError(res, 400, fmt::format("\"expiresAt\" is not a usable time: {}", text));
    return std::nullopt;
  }
  TimePoint at = timePointOf(*t);
  if (at <= now) {
    writeStatusError(res, 400, "\"expiresAt\" is in the past");
    return std::nullopt;
  }
  return std::optional(at);
}

void createInvites(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = admin(s, req, res);
  if (!p) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto count = intField(*body, "count", res);
  if (!count) return;
  auto maxUses = intField(*body, "maxUses", res);
  if (!maxUses) return;
  auto role = textField(*body, "role", res);
  if (!role) return;
  auto expiresAt = textField(*body, "expiresAt", res);
  if (!expiresAt) return;
  auto note = textField(*body, "note", res);
  if (!note) return;
  if (*count == 0) *count = 1;
  if (*maxUses == 0) *maxUses = 1;
  if (role->empty()) *role = "user";
  if (*count < 1 || *count > kMaxInvitesPerRequest) {
    writeStatusError(res, 400, fmt::format("\"count\" must be 1 to {}", kMaxInvitesPerRequest));
    return;
  }
  if (*maxUses < 1 || *maxUses > 1000000) {
    writeStatusError(res, 400, "\"maxUses\" must be 1 to 1000000");
    return;
  }
  if (*role != "user" && *role != "admin") {
    writeStatusError(res, 400, "\"role\" must be user or admin");
    return;
  }
  auto now = s.clock().now();
  auto expiry = requestedExpiry(*expiresAt, now, res);
  if (!expiry) return;

  s.store().with([&](State& st) {
    Accounts& a = st.accounts;
    auto created = nlohmann::ordered_json::array();
    for (int64_t i = 0; i < *count; ++i) {
      a.invites.push_back({.id = newId("inv_", 8),
                           .code = a.newInviteCode(),
                           .note = *note,
                           .role = *role,
                           .maxUses = static_cast<int>(*maxUses),
                           .expiresAt = *expiry,
                           .revokedAt = std::nullopt,
                           .createdBy = p->userId,
                           .createdAt = now,
                           .redemptions = {}});
      created.push_back(inviteJson(a.invites.back(), a, now));
    }
    writeJson(res, 201, {{"invites", std::move(created)}});
  });
}

}  // namespace

void addInviteRoutes(Server& s) {
  s.route(Method::Post, "/v1/invites/redeem",
          [&s](const auto& req, auto& res) { redeem(s, req, res); });

  s.route(Method::Get, "/v1/admin/invites", [&s](const auto& req, auto& res) {
    if (!admin(s, req, res)) return;
    s.store().with([&](State& st) {
      auto now = s.clock().now();
      auto list = nlohmann::ordered_json::array();
      for (const auto& inv : st.accounts.invites) list.push_back(inviteJson(inv, st.accounts, now));
      writeJson(res, 200, {{"invites", std::move(list)}});
    });
  });

  s.route(Method::Post, "/v1/admin/invites",
          [&s](const auto& req, auto& res) { createInvites(s, req, res); });

  s.route(Method::Post, "/v1/admin/invites/.+/revoke", [&s](const auto& req, auto& res) {
    if (!admin(s, req, res)) return;
    auto id = pathId(req, "/v1/admin/invites/", "/revoke");
    s.store().with([&](State& st) {
      Invite* inv = id ? st.accounts.findInviteById(*id) : nullptr;
      if (!inv) {
        writeStatusError(res, 404, fmt::format("no such invite: {}", id.value_or(rawPath(req))));
        return;
      }
      auto now = s.clock().now();
      if (!inv->revokedAt) inv->revokedAt = now;
      writeJson(res, 200, inviteJson(*inv, st.accounts, now));
    });
  });

  s.route(Method::Delete, "/v1/admin/invites/.+", [&s](const auto& req, auto& res) {
    if (!admin(s, req, res)) return;
    auto id = pathId(req, "/v1/admin/invites/");
    s.store().with([&](State& st) {
      auto& invites = st.accounts.invites;
      auto it = std::find_if(invites.begin(), invites.end(),
                             [&](const Invite& inv) { return id && inv.id == *id; });
      if (it == invites.end()) {
        writeStatusError(res, 404, fmt::format("no such invite: {}", id.value_or(rawPath(req))));
        return;
      }
      invites.erase(it);
      res.status = 204;
    });
  });
}

}  // namespace devserver
