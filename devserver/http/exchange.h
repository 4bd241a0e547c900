// A request and its reply as handlers see them: plain values, so that no domain reads or
// writes HTTP itself; the server turns them into the wire's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

struct Request {
  // Header names compare without case, as HTTP's do.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::string method;
  std::string path;    // decoded, as routed
  std::string target;  // path and query as sent
  // The whole path, then the groups of the route's pattern.
  std::vector<std::string> matches;
  std::multimap<std::string, std::string, NoCase> headers;
  std::multimap<std::string, std::string> params;  // the query's, decoded
  std::string body;
  // The connection it came on, so a fault can cut it.
  std::string remoteAddr, localAddr;
  int remotePort = 0, localPort = 0;
  // Whether the client has closed the connection, so no answer can reach it: a handler that
  // works for long asks now and then and gives up. Unset, or false, when it cannot tell.
  // Asked only while the handler runs.
  std::function<bool()> clientGone;

  // The first value, or "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
  // The target's path and query exactly as sent.
  std::string rawPath() const;
  std::string rawQuery() const;
};

// The service's error object; the server adds the request ID when it writes it.
struct ErrorReply {
  int status;
  std::string code;
  std::string message;
  bool retryable = false;
  std::optional<std::string> operationId;
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string contentType{};
  std::vector<std::pair<std::string, std::string>> headers{};
  // Set for an error, whose body the server writes with the request ID.
  std::optional<ErrorReply> error{};
};

// A value, or the reply that refuses the request.
template <class T>
using Outcome = std::expected<T, Reply>;

inline std::unexpected<Reply> refuse(Reply r) {
  return std::unexpected<Reply>(std::move(r));
}

// Reply helpers that are not JSON.
Reply noContent();
Reply textReply(int status, std::string body, std::string contentType);

// Percent-decoding of one path segment or query value ("+" stays "+").
std::string percentDecode(std::string_view text);

// The one segment of the raw request path between prefix and suffix, percent-decoded;
// nothing when the path is not prefix, a non-empty segment and suffix. The router matches the
// decoded path, where an ID holding an escaped "/" (%2F) looks like two segments.
std::optional<std::string> pathId(const Request& req, std::string_view prefix,
                                  std::string_view suffix = {});

}  // namespace devserver
