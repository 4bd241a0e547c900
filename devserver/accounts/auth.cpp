#include "devserver/accounts/auth.h"

#include <fmt/format.h>

#include <algorithm>

#include "devserver/core/digest.h"
#include "devserver/http/errors.h"
#include "devserver/http/server.h"

namespace devserver {
std::optional<Principal> authenticate(Server& s, const httplib::Request& req,
                                      httplib::Response& res, std::string_view requiredScope) {
  std::string apiKey = req.get_header_value("X-API-Key");
  std::string authorization = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (apiKey.empty() && !authorization.starts_with(kBearer)) {
    writeCodeError(res, 401, "unauthenticated", "missing credentials: sign in or use an API key");
    return std::nullopt;
  }
  auto now = s.clock().now();
  return s.store().with([&](State& st) -> std::optional<Principal> {
    Accounts& a = st.accounts;
    Principal p;
    if (!apiKey.empty()) {
      auto hash = sha256Hex(apiKey);
      auto key = std::find_if(a.apiKeys.begin(), a.apiKeys.end(),
                              [&](const ApiKey& k) { return k.secretHash == hash; });
      if (key == a.apiKeys.end()) {
        writeCodeError(res, 401, "unauthenticated", "invalid API key");
        return std::nullopt;
      }
      if (key->revoked) {
        writeCodeError(res, 401, "api_key_revoked",
                       fmt::format("API key {} has been revoked", key->id));
        return std::nullopt;
      }
      if (key->expiresAt && *key->expiresAt <= now) {
        writeCodeError(res, 401, "api_key_expired", fmt::format("API key {} has expired", key->id));
        return std::nullopt;
      }
      if (!requiredScope.empty() &&
          std::find(key->scopes.begin(), key->scopes.end(), requiredScope) == key->scopes.end()) {
        writeCodeError(res, 403, "insufficient_scope",
                       fmt::format("API key {} lacks the scope {}", key->id, requiredScope));
        return std::nullopt;
      }
      key->lastUsedAt = now;
      p.userId = key->userId;
      p.apiKeyId = key->id;
    } else {
      const Session* session = a.sessionByAccess(authorization.substr(kBearer.size()), now);
      if (!session) {
        writeCodeError(res, 401, "unauthenticated", "access token is invalid or expired");
        return std::nullopt;
      }
      p.userId = session->userId;
      p.accessToken = session->accessToken;
    }
    const User* u = a.findUser(p.userId);
    if (u->disabledAt) {
      writeCodeError(res, 403, "permission_denied",
                     fmt::format("the account {} is disabled", u->login));
      return std::nullopt;
    }
    p.login = u->login;
    p.admin = u->admin;
    p.activated = u->activated;
    return p;
  });
}

}  // namespace devserver
