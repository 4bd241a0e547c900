#include "pkg/skelvaneapi/invites.h"

#include <string>
#include <vector>

#include "internal/text.h"
#include "internal/urlescape.h"
#include "internal/utf8.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvaneapi {
namespace {

std::string invitePath(const std::string& id) {
  return "/v1/admin/invites/" + sv::pathEscape(id);
}

}  // namespace
}  // namespace skelvaneapi

namespace skelvaneapi {

sv::Result<Activation> Client::RedeemInvite(const sv::Context& ctx, const std::string& code) const {
  const RedeemInviteRequest req{code};
  Activation out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/invites/redeem", &req, true, "", &out)) return e;
  return out;
}

sv::Result<std::vector<Invite>> Client::ListInvites(const sv::Context& ctx) const {
  InviteList out;
  if (sv::Error e = doJSON(ctx, "GET", "/v1/admin/invites", nullptr, true, "", &out)) return e;
  return std::move(out.Invites);
}

sv::Result<std::vector<Invite>> Client::CreateInvites(const sv::Context& ctx, int64_t count,
                                                      int64_t maxUses, const std::string& role,
                                                      const std::optional<sv::Time>& expiresAt,
                                                      const std::string& note) const {
  const CreateInvitesRequest req{count, maxUses, role, expiresAt, note};
  CreatedInvites out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/admin/invites", &req, true, "", &out)) return e;
  return std::move(out.Invites);
}

sv::Result<Invite> Client::RevokeInvite(const sv::Context& ctx, const std::string& id) const {
  const EmptyObject req;
  Invite out;
  if (sv::Error e = doJSON(ctx, "POST", invitePath(id) + "/revoke", &req, true, "", &out)) return e;
  return out;
}

sv::Error Client::DeleteInvite(const sv::Context& ctx, const std::string& id) const {
  return doRaw(ctx, "DELETE", invitePath(id), std::nullopt, true, "", nullptr);
}

std::string NormalizeInviteCode(std::string_view typed) {
  constexpr size_t kLookAt = 256, kKeep = 64;
  const std::string_view code = sv::trimSpace(typed.substr(0, kLookAt));
  std::string digits;
  bool numeric = true;
  for (size_t i = 0; i < code.size();) {
    const sv::DecodedRune r = sv::decodeRune(code.substr(i));
    i += r.width;
    if (r.rune == '-' || sv::isSpace(r.rune)) continue;
    if (r.rune < '0' || r.rune > '9') {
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
