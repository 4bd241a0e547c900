/*
 * Takes http and https URLs apart by searching for delimiters, and masks passwords in URLs meant
 * for display. The parser isolates the authority first, then splits host and port within it, and
 * reports the first problem as an error. It does not decode percent escapes. Masking works on the
 * raw text independently of the parser, so it also handles URLs that the parser refuses.
 */
#include "internal/url.h"

#include <fmt/format.h>

#include <charconv>

#include "internal/ascii.h"

namespace sv {

Result<URLParts> parseURL(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return Error::make("unsupported protocol scheme \"\"");
  URLParts t;
  t.scheme = lowerASCII(url.substr(0, sep));
  if (t.scheme != "http" && t.scheme != "https")
    return Error::make(fmt::format("unsupported protocol scheme \"{}\"", t.scheme));
  std::string_view rest = url.substr(sep + 3);
  // The fragment is cut first, so a '/' or '?' inside it cannot end the authority. Without a '#',
  // find returns npos and the whole rest stays.
  rest = rest.substr(0, rest.find('#'));
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? "" : rest.substr(end);
  // '/' as a char: a literal in front of a string makes GCC 12 warn falsely (-Wrestrict, GCC bug
  // 105651).
  t.path = path.empty() || path.front() == '?' ? '/' + std::string(path) : std::string(path);
  if (authority.find('@') != std::string_view::npos)
    return Error::make("user information in the URL is not supported");
  std::string_view port;
  bool hasPort = false;
  // An IPv6 address contains colons itself, so the port is looked for only after the ']':
  // "[::1]:8080" gives host "::1" and port 8080.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error::make("missing ']' in host");
    t.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Error::make("invalid host");
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    t.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
    hasPort = true;
  } else {
    t.host = std::string(authority);
  }
  if (t.host.empty()) return Error::make("no host in request URL");
  t.port = t.scheme == "https" ? 443 : 80;
  if (hasPort) {
    auto r = std::from_chars(port.data(), port.data() + port.size(), t.port);
    // The number must use up the whole text, so "80a" and the empty port of "host:" are errors.
    // from_chars accepts a minus sign, which the lower bound catches.
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || t.port < 1 || t.port > 65535)
      return Error::make(fmt::format("invalid port \":{}\" after host", port));
  }
  return t;
}

std::string redactURL(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t hostStart = sep + 3;
  size_t authorityEnd = url.find_first_of("/?#", hostStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  // The last '@' of the authority ends the user information, so a password containing '@' is
  // masked whole.
  size_t at = url.rfind('@', authorityEnd - 1);
  if (at == std::string_view::npos || at < hostStart) return std::string(url);
  size_t colon = url.find(':', hostStart);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return fmt::format("{}xxxxx{}", url.substr(0, colon + 1), url.substr(at));
}

}  // namespace sv
