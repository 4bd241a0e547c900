// API keys: made, listed and revoked from a signed-in session, never with a key.
#include <fmt/format.h>

#include <algorithm>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/auth.h"
#include "devserver/core/digest.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/path_id.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

constexpr std::string_view kKeyType = "svk_";
constexpr size_t kPrefixLength = 8;

std::optional<Principal> signedIn(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = authenticate(s, req, res);
  if (p && p->viaApiKey()) {
    writeStatusError(res, 403, "API keys cannot manage keys; sign in instead");
    return std::nullopt;
  }
  return p;
}

// The scopes a request asks for, in its order without repeats; the default set when it
// names none. Answers 400 and returns nothing for anything else.
std::optional<std::vector<std::string>> requestedScopes(const nlohmann::json& body,
                                                        httplib::Response& res) {
  auto asked = optionalTexts(body, "scopes", [](const std::string& scope) {
    if (knownScope(scope)) return sv::Error();
    return sv::Error::make(
        fmt::format("unknown scope \"{}\"; known: {}", scope, fmt::join(kScopes, ", ")));
  });
  if (!asked) {
    writeStatusError(res, 400, asked.error().message());
    return std::nullopt;
  }
  if (!*asked || (*asked)->empty()) return kDefaultKeyScopes;
  std::vector<std::string> scopes;
  for (const auto& scope : **asked)
    if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.push_back(scope);
  return scopes;
}

void createKey(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = signedIn(s, req, res);
  if (!p) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto name = textField(*body, "name", res);
  if (!name) return;
  if (name->empty()) {
    writeStatusError(res, 400, "\"name\" is required");
    return;
  }
  auto scopes = requestedScopes(*body, res);
  if (!scopes) return;
  auto days = intField(*body, "expiresInDays", res);
  if (!days) return;
  if (*days < 0 || *days > 365) {
    writeStatusError(res, 400, "\"expiresInDays\" must be 1 to 365, or 0 for no expiry");
    return;
  }

  auto secret = newId(kKeyType, 24);
  auto now = s.clock().now();
  ApiKey key{.id = newId("key_", 8),
             .userId = p->userId,
             .name = *name,
             .prefix = secret.substr(kKeyType.size(), kPrefixLength),
             .secretHash = sha256Hex(secret),
             .scopes = std::move(*scopes),
             .createdAt = now,
             .lastUsedAt = std::nullopt,
             .expiresAt = std::nullopt,
             .revoked = false};
  if (*days > 0) key.expiresAt = now + std::chrono::days(*days);
  s.store().with([&](State& st) { st.accounts.apiKeys.push_back(key); });
  writeJson(res, 201, {{"apiKey", apiKeyJson(key)}, {"key", secret}});
}

}  // namespace

void addApiKeyRoutes(Server& s) {
  s.route(Method::Post, "/v1/keys", [&s](const auto& req, auto& res) { createKey(s, req, res); });

  s.route(Method::Get, "/v1/keys", [&s](const auto& req, auto& res) {
    auto p = signedIn(s, req, res);
    if (!p) return;
    s.store().with([&](State& st) {
      auto keys = nlohmann::ordered_json::array();
      for (const auto& k : st.accounts.apiKeys)
        if (k.userId == p->userId && !k.revoked) keys.push_back(apiKeyJson(k));
      writeJson(res, 200, {{"keys", std::move(keys)}});
    });
  });

  s.route(Method::Delete, "/v1/keys/.+", [&s](const auto& req, auto& res) {
    auto p = signedIn(s, req, res);
    if (!p) return;
    auto id = pathId(req, "/v1/keys/");
    s.store().with([&](State& st) {
      for (auto& k : st.accounts.apiKeys) {
        if (id && k.id == *id && k.userId == p->userId && !k.revoked) {
          k.revoked = true;
          res.status = 204;
          return;
        }
      }
      writeStatusError(res, 404, fmt::format("no such API key: {}", id.value_or(rawPath(req))));
    });
  });
}

}  // namespace devserver
