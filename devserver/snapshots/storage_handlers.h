// The handlers of the snapshot store's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/admin/storage
Reply getAdminStorage(Call& c);
// POST /_dev/storage/jobs
Reply runStorageJob(Call& c);

}  // namespace devserver
