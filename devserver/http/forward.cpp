#include "devserver/http/forward.h"

#include <httplib.h>

#include <cctype>
#include <chrono>

namespace devserver {
namespace {

// The hop-by-hop headers of HTTP/1.1, which belong to one connection and are not passed on.
bool hopByHopHeader(const std::string& name) {
  static const char* const kNames[] = {"connection",          "keep-alive", "proxy-authenticate",
                                       "proxy-authorization", "te",         "trailer",
                                       "transfer-encoding",   "upgrade",    "host",
                                       "content-length"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* n : kNames)
    if (lower == n) return true;
  return false;
}

// What httplib adds to a request's headers about its connection.
bool connectionNote(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

std::expected<Reply, std::string> forwardToLoopback(const Request& req, int port,
                                                    const std::string& path) {
  httplib::Client to("127.0.0.1", port);
  to.set_connection_timeout(std::chrono::seconds(5));
  to.set_read_timeout(std::chrono::seconds(60));
  httplib::Request out;
  out.method = req.method;
  out.path = path;
  if (auto q = req.target.find('?'); q != std::string::npos) out.path += req.target.substr(q);
  for (const auto& [k, v] : req.headers)
    if (!hopByHopHeader(k) && !connectionNote(k)) out.headers.emplace(k, v);
  out.body = req.body;
  auto answer = to.send(out);
  if (!answer) return std::unexpected(httplib::to_string(answer.error()));
  // The body goes out as it came, under the service's own Content-Type header if it sent one.
  Reply reply{.status = answer->status, .body = std::move(answer->body)};
  for (const auto& [k, v] : answer->headers)
    if (!hopByHopHeader(k)) reply.headers.emplace_back(k, v);
  return reply;
}

}  // namespace devserver
