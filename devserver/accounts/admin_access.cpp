/*
 * Bridges handlers that hold raw httplib requests to the access checks, which take the server's
 * own Request. It finds the administrator behind a request's credential headers and reads whole
 * numbers from query parameters within given bounds. Where a function is handed the httplib
 * response, it writes the refusal there itself and returns nothing, so the handler has only to
 * return.
 */
#include "devserver/accounts/admin_access.h"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "devserver/core/store.h"
#include "devserver/http/errors.h"
#include "devserver/http/server.h"

namespace devserver {

std::optional<Principal> authenticateAdmin(Server& s, const httplib::Request& req,
                                           httplib::Response& res) {
  Request r;
  // Only these two headers reach r, since resolveCaller reads no others; a check that needs more
  // of the request must have it copied here first.
  for (const char* h : {"X-API-Key", "Authorization"})
    if (req.has_header(h)) r.headers.emplace(h, req.get_header_value(h));
  auto p = s.store().with([&](State& st) { return resolveAdmin(st, s.clock().now(), r); });
  if (p) return *p;
  writeError(res, *p.error().error);
  return std::nullopt;
}

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so "12x" is caught by the end test and
  // a number beyond 64 bits by ec. A leading "+" or space fails as well.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

Outcome<int64_t> intParam(const Request& req, std::string_view name, int64_t min, int64_t max,
                          int64_t fallback) {
  if (!req.hasParam(name)) return fallback;
  std::string text = req.param(name);
  auto n = parseInt64(text);
  // A parameter that is present but empty is a 400, not the fallback. The fallback itself skips
  // this test, so it may lie outside min to max.
  if (!n || *n < min || *n > max)
    return refuse(statusError(
        400,
        fmt::format("invalid {} \"{}\": want a whole number from {} to {}", name, text, min, max)));
  return *n;
}

std::optional<int64_t> intParam(const httplib::Request& req, std::string_view name, int64_t min,
                                int64_t max, int64_t fallback, httplib::Response& res) {
  std::string key(name);
  if (!req.has_param(key)) return fallback;
  std::string text = req.get_param_value(key);
  auto n = parseInt64(text);
  if (!n || *n < min || *n > max) {
    writeStatusError(
        res, 400,
        fmt::format("invalid {} \"{}\": want a whole number from {} to {}", name, text, min, max));
    return std::nullopt;
  }
  return n;
}

}  // namespace devserver
