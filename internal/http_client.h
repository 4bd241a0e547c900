// The HTTP client of a process: one kept-alive connection per origin, TLS 1.2 or newer with
// lazily looked-up trust roots, proxies from the environment, an overall time-out per
// request, and cancellation that ends a request at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/context.h"
#include "internal/error.h"

namespace sv {

struct HttpOptions {
  std::string caFile;     // extra CA certificates (PEM), trusted besides the system's roots
  bool insecure = false;  // no certificate verification at all
  std::chrono::milliseconds timeout{120000};  // per request, from sending to the end of the body
  // Reads proxy variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY); null means never a proxy.
  std::function<std::string(std::string_view)> getenv{};
  // Hashed certificate directory of the system's roots; empty means OpenSSL's default
  // (SSL_CERT_DIR, else its built-in directory).
  std::string certDir{};
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;  // absolute: scheme://host[:port]/path?query
  HttpHeaders headers{};
  std::optional<std::string> body{};
  size_t maxBody = 16 << 20;  // answer bytes kept; the rest is not read
  // Overall limit of this request, from sending to the end of the body; absent: the client's.
  std::optional<std::chrono::milliseconds> timeout{};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;  // at most maxBody bytes of the answer
  bool truncated = false;  // the answer had more than maxBody bytes

  // The first value of the header (names compare case-insensitively), or "".
  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  // Reads and checks opts.caFile now, so a bad file fails before any request.
  static Result<std::unique_ptr<HttpClient>> create(HttpOptions opts);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request. Transport failures are plain errors ("Get \"<url>\": <reason>"); a
  // cancelled ctx gives canceledError(). Any status is a response, not an error.
  Result<HttpResponse> send(const Context& ctx, const HttpRequest& req);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sv
