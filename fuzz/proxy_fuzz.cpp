// Any proxy settings and any request host. The input is cut at NUL bytes into the scheme, the
// host, the port, the proxy variable's value and NO_PROXY. Whatever they hold, the choice
// never crashes, a chosen proxy has a host and a usable port, a refusal names the proxy
// address, the lower-case variables mean what the upper-case ones do, and NO_PROXY "*" or
// naming the host itself always goes direct, for the host and for its subdomains.
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/http_proxy.h"
#include "internal/text.h"

namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

sv::Getenv env(const Vars& vars) {
  return [&vars](std::string_view k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

using Choice = sv::Result<std::optional<sv::ProxyAddress>>;

std::string describe(const Choice& c) {
  if (!c) return "error: " + c.error().message();
  if (!*c) return "direct";
  const auto& p = **c;
  return p.host + ":" + std::to_string(p.port) + " user " + p.user + " password " + p.password;
}

bool direct(const Choice& c) {
  return c && !*c;
}

// A host that a NO_PROXY entry can name as it is: one entry, no port, no wildcard.
bool nameable(std::string_view host) {
  return !host.empty() && host.find_first_of(",:[]") == std::string_view::npos &&
         host.front() != '.' && !host.starts_with("*.") && sv::trimSpace(host) == host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = fuzz::split(fuzz::text(data, size));
  f.resize(5);
  const std::string& scheme = f[0];
  const std::string& host = f[1];
  int port = 443;
  std::from_chars(f[2].data(), f[2].data() + f[2].size(), port);
  const std::string& proxy = f[3];
  const std::string& noProxy = f[4];
  const bool https = scheme == "https";

  const Vars upper = {{https ? "HTTPS_PROXY" : "HTTP_PROXY", proxy}, {"NO_PROXY", noProxy}};
  const Choice got = sv::proxyFor(scheme, host, port, env(upper));
  if (!got) {
    fuzz::require(!proxy.empty(), "only a proxy address can be refused");
    fuzz::require(got.error().message().starts_with("invalid proxy address"),
                  "a refused proxy is named", got.error().message());
  } else if (*got) {
    fuzz::require(!proxy.empty(), "a proxy is chosen only when one is set");
    fuzz::require(!(*got)->host.empty(), "a chosen proxy has a host", describe(got));
    fuzz::require((*got)->port > 0 && (*got)->port < 65536, "a chosen proxy has a usable port",
                  describe(got));
  }

  const Vars lower = {{https ? "https_proxy" : "http_proxy", proxy}, {"no_proxy", noProxy}};
  fuzz::require(describe(sv::proxyFor(scheme, host, port, env(lower))) == describe(got),
                "lower-case variables mean the same", describe(got));

  const Vars all = {{https ? "HTTPS_PROXY" : "HTTP_PROXY", proxy}, {"NO_PROXY", "*"}};
  fuzz::require(direct(sv::proxyFor(scheme, host, port, env(all))), "NO_PROXY=* goes direct");

  if (nameable(host)) {
    const Vars named = {{https ? "HTTPS_PROXY" : "HTTP_PROXY", proxy},
                        {"NO_PROXY", noProxy + "," + host}};
    fuzz::require(direct(sv::proxyFor(scheme, host, port, env(named))),
                  "a host named in NO_PROXY goes direct", host);
    fuzz::require(direct(sv::proxyFor(scheme, "sub." + host, port, env(named))),
                  "a subdomain of a host named in NO_PROXY goes direct", host);
  }
  return 0;
}
