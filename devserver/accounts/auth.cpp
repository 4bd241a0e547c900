/*
 * Turns the credential headers of a request into a Principal, looking keys, sessions and users up
 * in State. resolveCaller checks the credential first and then the account behind it; resolveAdmin
 * runs it and narrows the result to administrators with a session. Using an API key also writes to
 * State, so both belong inside a store section.
 */
#include "devserver/accounts/auth.h"

#include <fmt/format.h>

#include <algorithm>

#include "devserver/core/digest.h"
#include "devserver/core/store.h"
#include "devserver/http/errors.h"

namespace devserver {
Outcome<Principal> resolveCaller(State& st, TimePoint now, const Request& req,
                                 std::string_view requiredScope) {
  std::string apiKey = req.header("X-API-Key");
  std::string authorization = req.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The scheme is compared exactly, so "bearer x" without an API key counts as no credentials.
  if (apiKey.empty() && !authorization.starts_with(kBearer))
    return refuse(
        codeError(401, "unauthenticated", "missing credentials: sign in or use an API key"));
  {
    Accounts& a = st.accounts;
    Principal p;
    // A non-empty X-API-Key decides alone: when it is refused, a good access token in the same
    // request does not help.
    if (!apiKey.empty()) {
      auto hash = sha256Hex(apiKey);
      auto key = std::find_if(a.apiKeys.begin(), a.apiKeys.end(),
                              [&](const ApiKey& k) { return k.secretHash == hash; });
      if (key == a.apiKeys.end()) {
        return refuse(codeError(401, "unauthenticated", "invalid API key"));
      }
      if (key->revoked) {
        return refuse(
            codeError(401, "api_key_revoked", fmt::format("API key {} has been revoked", key->id)));
      }
      // A key is expired from the very instant of expiresAt, not just after it.
      if (key->expiresAt && *key->expiresAt <= now) {
        return refuse(
            codeError(401, "api_key_expired", fmt::format("API key {} has expired", key->id)));
      }
      if (!requiredScope.empty() &&
          std::find(key->scopes.begin(), key->scopes.end(), requiredScope) == key->scopes.end()) {
        return refuse(
            codeError(403, "insufficient_scope",
                      fmt::format("API key {} lacks the scope {}", key->id, requiredScope)));
      }
      // Set only once the key has passed its own checks. The account check comes later, so a call
      // refused because the user is disabled still counts as a use.
      key->lastUsedAt = now;
      p.userId = key->userId;
      p.apiKeyId = key->id;
    } else {
      const Session* session = a.sessionByAccess(authorization.substr(kBearer.size()), now);
      if (!session) {
        return refuse(codeError(401, "unauthenticated", "access token is invalid or expired"));
      }
      p.userId = session->userId;
      p.accessToken = session->accessToken;
    }
    const User* u = a.findUser(p.userId);
    // Checked for keys and sessions alike, so disabling an account stops credentials handed out
    // earlier.
    if (u->disabledAt) {
      return refuse(
          codeError(403, "permission_denied", fmt::format("the account {} is disabled", u->login)));
    }
    p.login = u->login;
    p.admin = u->admin;
    p.activated = u->activated;
    return p;
  }
}

Outcome<Principal> resolveAdmin(State& st, TimePoint now, const Request& req) {
  // The empty scope skips the scope check, so a key gets as far as the refusal below, which says
  // what is really wrong.
  auto p = resolveCaller(st, now, req, {});
  if (!p) return p;
  // This comes before the admin test because a key of an administrator has admin set too and would
  // pass it.
  if (p->viaApiKey())
    return refuse(
        codeError(403, "permission_denied",
                  "API keys cannot use the admin endpoints; sign in as an administrator"));
  if (!p->admin)
    return refuse(
        codeError(403, "permission_denied", fmt::format("{} is not an administrator", p->login)));
  return p;
}

}  // namespace devserver
