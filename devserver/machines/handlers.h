// The handlers of the machines domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/templates
Reply listTemplates(Call& c);
// GET /v1/usage
Reply getUsage(Call& c);

}  // namespace devserver
