// API keys: made, listed and revoked from a signed-in session, never with a key.
#include <fmt/format.h>

#include <algorithm>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/handlers.h"
#include "devserver/core/digest.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

constexpr std::string_view kKeyType = "svk_";
// Counted after "svk_", so the stored prefix holds characters that tell one key from another.
constexpr size_t kPrefixLength = 8;

// API keys are managed from a signed-in session only.
std::optional<Reply> keyManagementRefusal(const Principal& p) {
  if (p.viaApiKey()) return statusError(403, "API keys cannot manage keys; sign in instead");
  return std::nullopt;
}

// The scopes a request asks for, in its order without repeats; the default set when it
// names none. Anything else is a 400.
Outcome<std::vector<std::string>> requestedScopes(const nlohmann::json& body) {
  // An empty sv::Error accepts the scope; one with a message refuses it, and that message becomes
  // the text of the 400.
  auto asked = optionalTexts(body, "scopes", [](const std::string& scope) {
    if (knownScope(scope)) return sv::Error();
    return sv::Error::make(
        fmt::format("unknown scope \"{}\"; known: {}", scope, fmt::join(kScopes, ", ")));
  });
  if (!asked) return refuse(statusError(400, asked.error().message()));
  // A missing list and an empty one both end here, so no key is made without scopes by leaving
  // them out.
  if (!*asked || (*asked)->empty()) return kDefaultKeyScopes;
  std::vector<std::string> scopes;
  for (const auto& scope : **asked)
    if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.push_back(scope);
  return scopes;
}

}  // namespace

Reply createApiKey(Call& c) {
  if (auto refused = keyManagementRefusal(c.caller())) return *refused;
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto name = textField(*body, "name");
  if (!name) return name.error();
  if (name->empty()) return statusError(400, "\"name\" is required");
  auto scopes = requestedScopes(*body);
  if (!scopes) return scopes.error();
  auto days = intField(*body, "expiresInDays");
  if (!days) return days.error();
  if (*days < 0 || *days > 365)
    return statusError(400, "\"expiresInDays\" must be 1 to 365, or 0 for no expiry");

  // The secret is in clear text only during this call. The stored key keeps its hash and a short
  // prefix, so the reply below has to hand it over; it cannot be rebuilt later.
  auto secret = newId(kKeyType, 24);
  auto now = c.server.clock().now();
  ApiKey key{.id = newId("key_", 8),
             .userId = c.caller().userId,
             .name = *name,
             .prefix = secret.substr(kKeyType.size(), kPrefixLength),
             .secretHash = sha256Hex(secret),
             .scopes = std::move(*scopes),
             .createdAt = now,
             .lastUsedAt = std::nullopt,
             .expiresAt = std::nullopt,
             .revoked = false};
  // With 30 the key expires 30 times 24 hours after createdAt; with 0 expiresAt stays empty and
  // resolveCaller skips its expiry test.
  if (*days > 0) key.expiresAt = now + std::chrono::days(*days);
  // The list gets a copy, so key can still be used for the reply after the section ends.
  c.with([&](State& st) { st.accounts.apiKeys.push_back(key); });
  return jsonReply(201, {{"apiKey", apiKeyJson(key)}, {"key", secret}});
}

Reply listApiKeys(Call& c) {
  if (auto refused = keyManagementRefusal(c.caller())) return *refused;
  return c.with([&](State& st) {
    auto keys = nlohmann::ordered_json::array();
    for (const auto& k : st.accounts.apiKeys)
      if (k.userId == c.caller().userId && !k.revoked) keys.push_back(apiKeyJson(k));
    return jsonReply(200, {{"keys", std::move(keys)}});
  });
}

Reply revokeApiKey(Call& c) {
  if (auto refused = keyManagementRefusal(c.caller())) return *refused;
  auto id = pathId(c.req, "/v1/keys/");
  return c.with([&](State& st) {
    for (auto& k : st.accounts.apiKeys) {
      // An unknown id, another user's key and a key already revoked all end in the same 404, so
      // the answer does not tell whether someone else's key exists.
      if (id && k.id == *id && k.userId == c.caller().userId && !k.revoked) {
        // The key is marked, not erased, so that resolveCaller can still recognise it and answer
        // "api_key_revoked" instead of "invalid API key".
        k.revoked = true;
        return noContent();
      }
    }
    return statusError(404, fmt::format("no such API key: {}", id.value_or(c.req.rawPath())));
  });
}

}  // namespace devserver
