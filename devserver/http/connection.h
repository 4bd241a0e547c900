// Cutting a client's connection from inside a request handler.
#pragma once

#include <httplib.h>

namespace devserver {

// Shuts down the connection req arrived on, so the client gets no answer at all.
// Returns false when the connection cannot be found.
bool dropConnection(const httplib::Request& req);

}  // namespace devserver
