/*
 * Applies the rules for signing in, refreshing, activating and removing accounts to plain
 * containers, with the current time passed in by the caller. An invite is checked or redeemed
 * separately from signIn, which itself tests none. Returned pointers and references lead into the
 * containers: one to a session or invite holds only until its vector changes, one to a user until
 * that user is removed.
 */
#include "devserver/accounts/accounts.h"

#include <algorithm>

#include "devserver/core/ids.h"

namespace devserver {

namespace {

constexpr const char* kInviteInvalid = "the invite code is invalid, expired, revoked or used up";

}  // namespace

bool knownScope(std::string_view scope) {
  return std::find(std::begin(kScopes), std::end(kScopes), scope) != std::end(kScopes);
}

std::string Invite::state(TimePoint now) const {
  // The order decides when several apply: a revoked invite that has also expired reports
  // "revoked".
  if (revokedAt) return "revoked";
  if (expiresAt && *expiresAt <= now) return "expired";
  if (static_cast<int>(redemptions.size()) >= maxUses) return "used_up";
  return "active";
}

User* Accounts::findUser(int64_t id) {
  auto it = users.find(id);
  return it == users.end() ? nullptr : &it->second;
}

User* Accounts::findUser(std::string_view login) {
  for (auto& [id, u] : users)
    if (u.login == login) return &u;
  return nullptr;
}

User& Accounts::userNamed(std::string_view login, TimePoint now) {
  if (User* u = findUser(login)) return *u;
  // IDs start at 1 and are not reused after a removal, so 0 stays free to mean the service.
  int64_t id = nextUserId_++;
  User& u = users[id];
  u.id = id;
  u.login = login;
  u.activatedAt = now;
  u.createdAt = now;
  u.lastLoginAt = now;
  return u;
}

void Accounts::removeUser(int64_t id) {
  signOutEverywhere(id);
  std::erase_if(apiKeys, [&](const ApiKey& k) { return k.userId == id; });
  users.erase(id);
}

size_t Accounts::signOutEverywhere(int64_t userId) {
  return std::erase_if(sessions, [&](const Session& s) { return s.userId == userId; });
}

const Session& Accounts::signIn(int64_t userId, TimePoint now) {
  dropExpiredSessions(now);
  if (User* u = findUser(userId)) u->lastLoginAt = now;
  return sessions.emplace_back(Session{
      .userId = userId,
      .accessToken = newId("sva_", 24),
      .accessExpires = now + settings.accessTtl,
      .refreshToken = newId("svr_", 32),
      .refreshExpires = now + settings.refreshTtl,
  });
}

Session* Accounts::sessionByAccess(std::string_view token, TimePoint now) {
  for (auto& s : sessions)
    if (s.accessToken == token) return s.accessExpires > now ? &s : nullptr;
  return nullptr;
}

const Session* Accounts::refresh(std::string_view refreshToken, TimePoint now) {
  // Dropping expired sessions first means that a match below is still live.
  dropExpiredSessions(now);
  for (auto& s : sessions) {
    if (s.refreshToken != refreshToken) continue;
    // Both tokens are replaced in place, so the old pair stops matching at once, even if the old
    // access token had time left.
    s.accessToken = newId("sva_", 24);
    s.accessExpires = now + settings.accessTtl;
    s.refreshToken = newId("svr_", 32);
    s.refreshExpires = now + settings.refreshTtl;
    return &s;
  }
  return nullptr;
}

void Accounts::signOut(std::string_view accessToken) {
  std::erase_if(sessions, [&](const Session& s) { return s.accessToken == accessToken; });
}

void Accounts::dropExpiredSessions(TimePoint now) {
  // Judged by the refresh token, since a session outlives its access token: 720 hours against 15
  // minutes by default.
  std::erase_if(sessions, [&](const Session& s) { return s.refreshExpires <= now; });
}

void Accounts::forgetExpiredCodes(TimePoint now) {
  std::erase_if(authCodes, [&](const auto& entry) { return entry.second.expires <= now; });
  // Device codes are kept a while longer, so late polls still hear that they expired.
  std::erase_if(deviceFlows, [&](const auto& entry) {
    // A code that expired at 12:00 is dropped from 13:00 on.
    return entry.second.expires + std::chrono::hours(1) <= now;
  });
}

Invite* Accounts::findInviteById(std::string_view id) {
  for (auto& inv : invites)
    if (inv.id == id) return &inv;
  return nullptr;
}

std::optional<InviteProblem> Accounts::checkSignInInvite(const User& u, std::string_view code,
                                                         TimePoint now) {
  if (!u.needsInvite()) return std::nullopt;
  if (code.empty())
    return InviteProblem{"invite_required",
                         "this account is not activated yet; an invite code is needed"};
  // Only looks; the use is counted by redeemInvite.
  for (const auto& inv : invites)
    if (inv.code == code && inv.state(now) == "active") return std::nullopt;
  return InviteProblem{"invite_invalid", kInviteInvalid};
}

std::optional<InviteProblem> Accounts::redeemInvite(User& u, std::string_view code, TimePoint now) {
  for (auto& inv : invites) {
    if (inv.code != code || inv.state(now) != "active") continue;
    // Tested after the code, so an activated user with a bad code still gets the problem.
    if (u.activated) return std::nullopt;
    inv.redemptions.push_back({u.id, u.login, now});
    u.activated = true;
    u.inviteRequired = false;
    u.activatedAt = now;
    // An admin invite grants the right, but a "user" one does not take it away.
    if (inv.role == "admin") u.admin = true;
    return std::nullopt;
  }
  return InviteProblem{"invite_invalid", kInviteInvalid};
}

std::string Accounts::newInviteCode() {
  for (;;) {
    auto code = randomChars("0123456789", 6);
    // Revoked and used-up invites count as well, so a new code cannot revive an old one. Codes are
    // text and may start with zeros.
    if (std::none_of(invites.begin(), invites.end(),
                     [&](const Invite& inv) { return inv.code == code; }))
      return code;
  }
}

}  // namespace devserver
