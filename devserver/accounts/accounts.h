// Accounts: users, sign-in sessions, API keys, invites and the sign-in flows under way.
// Plain state, changed only under the store's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/core/clock.h"

namespace devserver {

inline constexpr std::string_view kDemoLogin = "demo";
// The operator every server starts with, signed in like demo, for the admin endpoints.
inline constexpr std::string_view kOperatorLogin = "ops";
inline constexpr std::string_view kSeedInviteCode = "482913";
inline constexpr std::string_view kScopes[] = {"machines:read", "machines:write", "machines:delete",
                                               "images:read",   "images:write",   "images:delete"};
// What a new API key gets when its request names no scopes.
inline const std::vector<std::string> kDefaultKeyScopes = {"machines:read", "machines:write",
                                                           "machines:delete", "images:read"};

bool knownScope(std::string_view scope);

struct AccountSettings {
  std::chrono::nanoseconds accessTtl = std::chrono::minutes(15);
  std::chrono::nanoseconds refreshTtl = std::chrono::hours(720);
  // Each refresh answer waits this long first, so tests can make refreshes overlap.
  std::chrono::nanoseconds refreshDelay{0};
  int deviceIntervalSeconds = 1;
  // Device polls answered "authorization_pending" before the sign-in is approved.
  int deviceApproveAfter = 2;
};

// A size a sandbox may be made in.
struct MachineSize {
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  friend bool operator==(const MachineSize&, const MachineSize&) = default;
};

// What an admin set for one user; nothing set means the server's default applies.
struct QuotaOverrides {
  std::optional<int64_t> maxMachines;
  std::optional<int64_t> maxSnapshots;
  std::optional<int64_t> maxStoredGiB;
  std::optional<std::vector<MachineSize>> machineSpecs;
};

struct User {
  int64_t id = 0;
  std::string login;
  std::string name;
  bool admin = false;
  bool activated = true;
  bool inviteRequired = false;
  std::optional<TimePoint> activatedAt;
  TimePoint createdAt;
  // The last sign-in; the account's creation until the first.
  TimePoint lastLoginAt;
  // Set while an admin has the account disabled: it is refused everywhere.
  std::optional<TimePoint> disabledAt;
  QuotaOverrides quota;
  // The host pool the user's new sandboxes go to; empty: the default pool.
  std::string pool;

  // Sign-ins must bring an invite, which activates the account.
  bool needsInvite() const { return inviteRequired && !activated; }
};

// One sign-in: an access token and the refresh token that replaces both.
struct Session {
  int64_t userId = 0;
  std::string accessToken;
  TimePoint accessExpires;
  std::string refreshToken;
  TimePoint refreshExpires;
};

struct ApiKey {
  std::string id;
  int64_t userId = 0;
  std::string name;
  std::string prefix;      // the first characters after "svk_"
  std::string secretHash;  // SHA-256 hex of the whole key; the key itself is never kept
  std::vector<std::string> scopes;
  TimePoint createdAt;
  std::optional<TimePoint> lastUsedAt;
  std::optional<TimePoint> expiresAt;
  bool revoked = false;
};

struct InviteRedemption {
  int64_t userId = 0;
  std::string login;
  TimePoint redeemedAt;
};

struct Invite {
  std::string id;
  std::string code;
  std::string note;
  std::string role;  // "user" or "admin"
  int maxUses = 1;
  std::optional<TimePoint> expiresAt;
  std::optional<TimePoint> revokedAt;
  int64_t createdBy = 0;  // 0: the service itself
  TimePoint createdAt;
  std::vector<InviteRedemption> redemptions;

  // "active", "revoked", "expired" or "used_up".
  std::string state(TimePoint now) const;
};

// A browser sign-in's code, waiting to be exchanged for tokens.
struct AuthCode {
  int64_t userId = 0;
  std::string challenge;
  std::string redirectUri;
  TimePoint expires;
};

// How device sign-ins started from now on end, as tests choose.
enum class DeviceMode { Approve, Deny, Expire, SlowDown };

struct DeviceFlow {
  std::string userCode;
  std::string invite;
  DeviceMode mode = DeviceMode::Approve;
  int pendingPolls = 0;
  bool slowedDown = false;
  TimePoint expires;
};

// The browser sign-in's outcome as tests choose: empty error means success.
struct BrowserOutcome {
  std::string error;
  std::string errorDescription;
};

struct AccountStats {
  int refreshes = 0;
  int refreshesRefused = 0;
  int deviceStarts = 0;
  int devicePolls = 0;
  int tokenExchanges = 0;
};

// Why an invite cannot activate an account; empty when it can.
struct InviteProblem {
  std::string code;  // "invite_required" or "invite_invalid"
  std::string message;
};

// Empty at first; the server starts it with seedAccounts.
struct Accounts {
  AccountSettings settings;
  std::map<int64_t, User> users;
  std::vector<Session> sessions;
  std::vector<ApiKey> apiKeys;
  std::vector<Invite> invites;
  std::map<std::string, AuthCode> authCodes;      // by code; see forgetExpiredCodes
  std::map<std::string, DeviceFlow> deviceFlows;  // by device code; see forgetExpiredCodes
  DeviceMode deviceMode = DeviceMode::Approve;
  BrowserOutcome browserOutcome;
  // Whom the browser and device sign-ins sign in (POST /_dev/sign-in-as).
  std::string signInLogin{kDemoLogin};
  AccountStats stats;

  User* findUser(int64_t id);
  User* findUser(std::string_view login);
  // Forgets the user with every session and API key of theirs.
  void removeUser(int64_t id);
  // The user with this login, made (activated at now) when there is none.
  User& userNamed(std::string_view login, TimePoint now);

  // Drops sign-in codes long unused, so abandoned sign-ins do not pile up.
  void forgetExpiredCodes(TimePoint now);

  // A new session for the user; the tokens live for the configured lifetimes.
  const Session& signIn(int64_t userId, TimePoint now);
  // The session of an access token that has not expired, or null.
  Session* sessionByAccess(std::string_view token, TimePoint now);
  // Rotates both tokens of the session a live refresh token belongs to; null when the
  // token is unknown, already used or expired.
  const Session* refresh(std::string_view refreshToken, TimePoint now);
  void signOut(std::string_view accessToken);
  // Ends every session of the user; returns how many there were.
  size_t signOutEverywhere(int64_t userId);

  Invite* findInviteById(std::string_view id);
  // Checks that the user may sign in given the invite code they brought (may be empty).
  // Users who need no invite always may.
  std::optional<InviteProblem> checkSignInInvite(const User& u, std::string_view code,
                                                 TimePoint now);
  // Uses a valid invite (by code) to activate the user; an already activated user leaves
  // it unused. Returns the problem when the invite cannot be used.
  std::optional<InviteProblem> redeemInvite(User& u, std::string_view code, TimePoint now);
  // A fresh six-digit code that no invite has.
  std::string newInviteCode();

 private:
  int64_t nextUserId_ = 1;
  void dropExpiredSessions(TimePoint now);
};

}  // namespace devserver
