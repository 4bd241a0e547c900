/*
 * Creates, lists and revokes API keys under /v1/keys, using the client's own credential.
 */
#include <string>
#include <vector>

#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {

sv::Result<CreatedAPIKey> Client::CreateAPIKey(
    const sv::Context& ctx, const std::string& name,
    const std::optional<std::vector<std::string>>& scopes, int64_t expiresInDays) const {
  return send<CreatedAPIKey>(ctx, {.method = "POST", .path = "/v1/keys"},
                             CreateAPIKeyRequest{name, scopes, expiresInDays});
}

sv::Result<std::vector<APIKey>> Client::ListAPIKeys(const sv::Context& ctx) const {
  // The service wraps the array in an object; member takes Keys out, so callers get the bare
  // vector or the call's error.
  return member(call<APIKeyList>(ctx, {.method = "GET", .path = "/v1/keys"}), &APIKeyList::Keys);
}

sv::Error Client::RevokeAPIKey(const sv::Context& ctx, const std::string& id) const {
  // Escaping keeps an ID containing a slash within one path segment.
  return roundTrip(ctx, {.method = "DELETE", .path = "/v1/keys/" + sv::pathEscape(id)}).error();
}

}  // namespace skelvaneapi
