// The handlers of the vault's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/vault
Reply listVaultItems(Call& c);
// PUT /v1/vault/{name}
Reply putVaultItem(Call& c);
// POST /v1/vault/import
Reply importVaultItems(Call& c);
// PATCH /v1/vault/{name}
Reply changeVaultSelector(Call& c);
// DELETE /v1/vault/{name}
Reply deleteVaultItem(Call& c);
// GET /v1/machines/{id}/vault
Reply getMachineVault(Call& c);
// POST /v1/machines/{id}/vault
Reply pushMachineVault(Call& c);

}  // namespace devserver
