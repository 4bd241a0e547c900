// The handlers of the machines domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/templates
Reply listTemplates(Call& c);
// GET /v1/usage
Reply getUsage(Call& c);

// GET /v1/machines
Reply listMachines(Call& c);
// GET /v1/machines/{id-or-name}
Reply getMachine(Call& c);
// POST /v1/machines
Reply createMachine(Call& c);
// POST /v1/machines/{id}/start
Reply startMachine(Call& c);
// POST /v1/machines/{id}/stop
Reply stopMachine(Call& c);
// POST /v1/machines/{id}/suspend
Reply suspendMachine(Call& c);
// POST /v1/machines/{id}/resume
Reply resumeMachine(Call& c);
// DELETE /v1/machines/{id}
Reply deleteMachine(Call& c);
// PATCH /v1/machines/{id}
Reply updateMachine(Call& c);
// POST /v1/machines/{id}/wake
Reply wakeMachine(Call& c);
// GET /v1/operations/{id}
Reply getOperation(Call& c);
// POST /_dev/machines
Reply addDevMachine(Call& c);
// POST /_dev/timing
Reply setTiming(Call& c);
// POST /_dev/operations/fail
Reply failOperations(Call& c);
// GET /_dev/operations
Reply listDevOperations(Call& c);

}  // namespace devserver
