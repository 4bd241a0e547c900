// The routing table: every endpoint of the devserver, one row each, with who may call it, its
// idempotency, its body limit and the handler that answers it.
#pragma once

#include <vector>

#include "devserver/http/route.h"

namespace devserver {

const std::vector<Route>& routeTable();

}  // namespace devserver
