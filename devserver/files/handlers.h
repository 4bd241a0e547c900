// The handlers of the files domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/machines/{id}/files
Reply browseMachineFiles(Call& c);
// GET /v1/snapshots/{id}/files
Reply browseSnapshotFiles(Call& c);

}  // namespace devserver
