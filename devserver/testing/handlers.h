// The handlers of the /_dev/ controls over faults, the request log and the clock, listed in
// the routing table (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// POST /_dev/faults
Reply devAddFault(Call& c);
// DELETE /_dev/faults
Reply devClearFaults(Call& c);
// GET /_dev/requests
Reply devListRequests(Call& c);
// DELETE /_dev/requests
Reply devForgetRequests(Call& c);
// GET /_dev/clock
Reply devGetClock(Call& c);
// POST /_dev/clock
Reply devAdvanceClock(Call& c);

}  // namespace devserver
