// The handlers of the snapshots domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/snapshots
Reply listSnapshots(Call& c);
// GET /v1/snapshots/{id-or-name}
Reply getSnapshot(Call& c);
// POST /v1/machines/{id}/snapshots
Reply takeSnapshot(Call& c);
// DELETE /v1/snapshots/{id}
Reply deleteSnapshot(Call& c);
// POST /_dev/snapshots
Reply addDevSnapshot(Call& c);

}  // namespace devserver
