// Passing a request on to a service on this machine, for the URLs the devserver serves on
// behalf of a sandbox (public ports).
#pragma once

#include <expected>
#include <string>

#include "devserver/http/exchange.h"

namespace devserver {

// Sends req's method, headers (less those of one connection), body and query to
// 127.0.0.1:port as path, and answers what came back: its status, headers (likewise) and
// body. When nothing answered, the reason.
std::expected<Reply, std::string> forwardToLoopback(const Request& req, int port,
                                                    const std::string& path);

}  // namespace devserver
