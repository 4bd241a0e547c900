// The handlers of the admin domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/admin/users
Reply listAdminUsers(Call& c);
// PATCH /v1/admin/users/{id}
Reply updateAdminUser(Call& c);
// POST /v1/admin/users/{id}/disable and /enable
Reply setAdminUserDisabled(Call& c);
// DELETE /v1/admin/users/{id}
Reply deleteAdminUser(Call& c);
// GET /v1/admin/machines
Reply listAdminMachines(Call& c);
// GET /v1/admin/machines/{id}
Reply getAdminMachine(Call& c);
// POST /v1/admin/machines/{id}/stop
Reply stopAdminMachine(Call& c);
// POST /v1/admin/machines/{id}/suspend
Reply suspendAdminMachine(Call& c);
// DELETE /v1/admin/machines/{id}
Reply deleteAdminMachine(Call& c);
// POST /v1/admin/machines/{id}/move
Reply moveAdminMachine(Call& c);
// POST /v1/admin/snapshots/{id}/move and /copy
Reply moveAdminSnapshot(Call& c);
// GET /v1/admin/operations
Reply listAdminOperations(Call& c);
// GET /v1/admin/connections
Reply listAdminConnections(Call& c);
// DELETE /v1/admin/connections/{id}
Reply closeAdminConnection(Call& c);
// POST /_dev/operations/stuck
Reply stickOperations(Call& c);

}  // namespace devserver
