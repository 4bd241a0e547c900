/*
 * Holds the invite calls of Client and the clean-up of a typed code. The calls fill a Request and
 * pass it to send, call or roundTrip, which differ in whether a body is encoded and whether the
 * answer is decoded. Listing and creating take the list out of its envelope with member.
 * RedeemInvite sends the code as given, so any clean-up has to happen before it.
 */
#include "pkg/skelvaneapi/invites.h"

#include <string>
#include <vector>

#include "internal/text.h"
#include "internal/urlescape.h"
#include "internal/utf8.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

std::string invitePath(const std::string& id) {
  // Only the id is escaped; RevokeInvite adds "/revoke" afterwards, so that slash stays a
  // separator.
  return "/v1/admin/invites/" + sv::pathEscape(id);
}

}  // namespace
}  // namespace skelvaneapi

namespace skelvaneapi {

sv::Result<Activation> Client::RedeemInvite(const sv::Context& ctx, const std::string& code) const {
  return send<Activation>(ctx, {.method = "POST", .path = "/v1/invites/redeem"},
                          RedeemInviteRequest{code});
}

sv::Result<std::vector<Invite>> Client::ListInvites(const sv::Context& ctx) const {
  return member(call<InviteList>(ctx, {.method = "GET", .path = "/v1/admin/invites"}),
                &InviteList::Invites);
}

sv::Result<std::vector<Invite>> Client::CreateInvites(const sv::Context& ctx, int64_t count,
                                                      int64_t maxUses, const std::string& role,
                                                      const std::optional<sv::Time>& expiresAt,
                                                      const std::string& note) const {
  return member(send<CreatedInvites>(ctx, {.method = "POST", .path = "/v1/admin/invites"},
                                     CreateInvitesRequest{count, maxUses, role, expiresAt, note}),
                &CreatedInvites::Invites);
}

sv::Result<Invite> Client::RevokeInvite(const sv::Context& ctx, const std::string& id) const {
  return send<Invite>(ctx, {.method = "POST", .path = invitePath(id) + "/revoke"}, EmptyObject{});
}

sv::Error Client::DeleteInvite(const sv::Context& ctx, const std::string& id) const {
  // The answer's body is not decoded, so an empty one is fine here, while call would report it as
  // an error.
  return roundTrip(ctx, {.method = "DELETE", .path = invitePath(id)}).error();
}

std::string NormalizeInviteCode(std::string_view typed) {
  constexpr size_t kLookAt = 256, kKeep = 64;
  // The cut comes before the trim, so leading spaces use up part of the 256 bytes.
  const std::string_view code = sv::trimSpace(typed.substr(0, kLookAt));
  std::string digits;
  bool numeric = true;
  for (size_t i = 0; i < code.size();) {
    const sv::DecodedRune r = sv::decodeRune(code.substr(i));
    i += r.width;
    if (r.rune == '-' || sv::isSpace(r.rune)) continue;
    if (r.rune < '0' || r.rune > '9') {
      // One other character settles it: "12A-4" gives "12a-4", dash included, because the result
      // is then built from code and not from digits.
      numeric = false;
      break;
    }
    digits += static_cast<char>(r.rune);
  }
  if (numeric && !digits.empty()) return digits.substr(0, kKeep);
  // Codes the service issues are ASCII, so ASCII case is all there is to fold.
  std::string lower(code.substr(0, kKeep));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace skelvaneapi
