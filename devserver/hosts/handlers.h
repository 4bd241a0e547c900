// The handlers of the hosts domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/admin/hosts
Reply listAdminHosts(Call& c);
// PATCH /v1/admin/hosts/{name}
Reply updateAdminHost(Call& c);
// POST /v1/admin/hosts/{name}/drain
Reply startHostDrain(Call& c);
// GET /v1/admin/hosts/{name}/drain
Reply getHostDrain(Call& c);
// POST /_dev/hosts
Reply setDevHost(Call& c);
// POST /_dev/drains/fail
Reply failDevDrains(Call& c);

}  // namespace devserver
