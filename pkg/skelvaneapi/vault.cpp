/*
 * Manages the vault's items by name, and reads or pushes the vault of a single sandbox. Item calls
 * go to /v1/vault, while the sandbox calls go to a path under the sandbox's id. Apart from the
 * import, which builds its body itself, each method hands one request to a shared helper.
 */
#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// Escapes the name so that a slash in it does not split the path into further segments.
std::string vpath(const std::string& name) {
  return "/v1/vault/" + sv::pathEscape(name);
}

}  // namespace

sv::Result<std::vector<VaultItem>> Client::ListVaultItems(const sv::Context& ctx) const {
  return member(call<VaultItemList>(ctx, {.method = "GET", .path = "/v1/vault"}),
                &VaultItemList::Items);
}

sv::Result<VaultItem> Client::PutVaultItem(const sv::Context& ctx, const std::string& name,
                                           const PutVaultItemRequest& req) const {
  return send<VaultItem>(ctx, {.method = "PUT", .path = vpath(name)}, req);
}

sv::Error Client::ImportVaultItems(const sv::Context& ctx,
                                   const ImportVaultItemsRequest& req) const {
  // The answer carries nothing the caller needs, so its body is not read.
  auto text = bodyText(req);
  // A request that cannot be turned into JSON ends here, before anything is sent.
  if (!text) return text.error();
  return roundTrip(ctx, {.method = "POST", .path = "/v1/vault/import", .body = std::move(*text)})
      .error();
}

// Uses the same path as PutVaultItem; only the method, PATCH against PUT, and the request record
// tell the two apart.
sv::Result<VaultItem> Client::UpdateVaultItem(const sv::Context& ctx, const std::string& name,
                                              const UpdateVaultItemRequest& req) const {
  return send<VaultItem>(ctx, {.method = "PATCH", .path = vpath(name)}, req);
}

sv::Error Client::DeleteVaultItem(const sv::Context& ctx, const std::string& name) const {
  return roundTrip(ctx, {.method = "DELETE", .path = vpath(name)}).error();
}

sv::Result<MachineVault> Client::GetMachineVault(const sv::Context& ctx,
                                                 const std::string& id) const {
  return call<MachineVault>(ctx, {.method = "GET", .path = mpath(id, "/vault")});
}

// Shares its path with GetMachineVault, so the POST alone makes this a push. It takes no items
// from the caller and sets no body.
sv::Result<VaultApplied> Client::PushMachineVault(const sv::Context& ctx,
                                                  const std::string& id) const {
  return call<VaultApplied>(ctx, {.method = "POST", .path = mpath(id, "/vault")});
}

}  // namespace skelvaneapi
