// Cutting a client's connection from inside a request handler, and telling whether the
// client has closed it.
#pragma once

#include <httplib.h>

#include <functional>

namespace devserver {

// Shuts down the connection req arrived on, so the client gets no answer at all.
// Returns false when the connection cannot be found.
bool dropConnection(const httplib::Request& req);

// Whether the client of req has closed its end or the connection broke: only its end of
// file, a hang-up or an error count, never a client that is quiet while it waits. False when
// the connection cannot be found, as a reset one cannot before the first call. Good only while
// req's handler runs, which holds the socket open.
std::function<bool()> clientGoneProbe(const httplib::Request& req);

}  // namespace devserver
