#include <string>
#include <vector>

#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvaneapi {

sv::Result<CreatedAPIKey> Client::CreateAPIKey(
    const sv::Context& ctx, const std::string& name,
    const std::optional<std::vector<std::string>>& scopes, int64_t expiresInDays) const {
  const CreateAPIKeyRequest req{name, scopes, expiresInDays};
  CreatedAPIKey out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/keys", &req, true, "", &out)) return e;
  return out;
}

sv::Result<std::vector<APIKey>> Client::ListAPIKeys(const sv::Context& ctx) const {
  APIKeyList out;
  if (sv::Error e = doJSON(ctx, "GET", "/v1/keys", nullptr, true, "", &out)) return e;
  return std::move(out.Keys);
}

sv::Error Client::RevokeAPIKey(const sv::Context& ctx, const std::string& id) const {
  return doRaw(ctx, "DELETE", "/v1/keys/" + sv::pathEscape(id), std::nullopt, true, "", nullptr);
}

}  // namespace skelvaneapi
