/*
 * Chooses a proxy from environment values and parses its address. proxyFor reads the variable for
 * the scheme, settles loopback hosts and NO_PROXY matches first and only then parses the value, so
 * a malformed address is no error for a host that bypasses it. Host comparisons rely on both sides
 * being lowercased beforehand. No state is kept between calls.
 */
#include "internal/http_proxy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "internal/ascii.h"
#include "internal/text.h"
#include "internal/url.h"
#include "internal/urlescape.h"

namespace sv {
namespace {

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

bool parsePort(std::string_view s, int& port) {
  // The full text must be a number from 1 to 65535: "80x" stops early, "-1" and "70000" are out of
  // range. port may be changed even when the result is false.
  auto r = std::from_chars(s.data(), s.data() + s.size(), port);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && port > 0 &&
         port < 65536;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
void splitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  port = {};
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close != std::string_view::npos) {
      // For "[::1]:80" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and
      // the port starts at 6.
      host = s.substr(1, close - 1);
      if (close + 1 < s.size() && s[close + 1] == ':') port = s.substr(close + 2);
      return;
    }
  }
  size_t colon = s.rfind(':');
  // First and last colon coincide only when there is just one; "::1" has two and is taken whole as
  // a host.
  if (colon != std::string_view::npos && s.find(':') == colon) {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  } else {
    host = s;
  }
}

bool bypassed(const std::string& host, int port, std::string_view noProxy) {
  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string entry = lowerASCII(trimSpace(noProxy.substr(0, comma)));
    // Moves on before the tests below, so that continue cannot repeat an entry.
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string_view h, p;
    splitHostPort(entry, h, p);
    int entryPort = 0;
    // An entry with a port covers that port alone: "example.com:8080" does not match a request to
    // 443. One with a malformed port is ignored.
    if (!p.empty() && (!parsePort(p, entryPort) || entryPort != port)) continue;
    // "*.example.com" becomes ".example.com", the form tested below.
    if (h.starts_with("*.")) h.remove_prefix(1);
    if (h.empty()) continue;
    // ".example.com" matches "api.example.com" but not "example.com". Without the dot the entry
    // matches both, yet the character before the suffix must be a dot, which keeps
    // "badexample.com" out.
    if (h.front() == '.') {
      if (host.ends_with(h)) return true;
    } else if (host == h || (host.ends_with(h) && host[host.size() - h.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// Userinfo as written when an escape in it is malformed.
std::string percentDecode(std::string_view s) {
  return unescape(s, false).value_or(std::string(s));
}

Result<ProxyAddress> parseProxy(const std::string& value) {
  std::string_view rest = value;
  std::string scheme = "http";
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    scheme = lowerASCII(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  auto invalid = [&](std::string_view why) {
    // Shown without its password: the address may carry the proxy's credentials.
    const bool bare = value.find("://") == std::string::npos;
    std::string shown = bare ? redactURL("http://" + value).substr(7) : redactURL(value);
    return Error::make(fmt::format("invalid proxy address \"{}\": {}", shown, why));
  };
  if (scheme != "http") return invalid(fmt::format("unsupported proxy scheme \"{}\"", scheme));
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyAddress out;
  // The last "@" ends the userinfo and the first colon in it ends the user: "u:p@q@proxy:3128"
  // gives user "u", password "p@q" and host "proxy".
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    size_t colon = userinfo.find(':');
    out.user = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = percentDecode(userinfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  std::string_view host, port;
  splitHostPort(rest, host, port);
  if (host.empty()) return invalid("no host");
  out.host = std::string(host);
  out.port = 80;
  if (!port.empty() && !parsePort(port, out.port)) return invalid("bad port");
  return out;
}

}  // namespace

Result<std::optional<ProxyAddress>> proxyFor(std::string_view scheme, std::string_view host,
                                             int port, const Getenv& getenv) {
  std::optional<ProxyAddress> none;
  if (!getenv) return none;
  auto var = [&](std::string_view upper, std::string_view lowerName) {
    std::string v = getenv(upper);
    // An empty uppercase variable counts as unset and falls back to the lowercase one.
    return v.empty() ? getenv(lowerName) : v;
  };
  std::string value =
      scheme == "https" ? var("HTTPS_PROXY", "https_proxy") : var("HTTP_PROXY", "http_proxy");
  std::string h = lowerASCII(host);
  if (value.empty() || isLoopback(h) || bypassed(h, port, var("NO_PROXY", "no_proxy"))) return none;
  auto proxy = parseProxy(value);
  if (!proxy) return proxy.error();
  return std::optional<ProxyAddress>(std::move(*proxy));
}

}  // namespace sv
