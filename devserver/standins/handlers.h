// The handlers of the stand-ins for outside services, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// POST /batch/
Reply captureBatch(Call& c);
// POST /v1/feedback
Reply receiveFeedback(Call& c);

// GET /_dev/capture
Reply devListCaptured(Call& c);
// DELETE /_dev/capture
Reply devForgetCaptured(Call& c);
// GET /_dev/feedback
Reply devListFeedback(Call& c);
// DELETE /_dev/feedback
Reply devForgetFeedback(Call& c);

}  // namespace devserver
