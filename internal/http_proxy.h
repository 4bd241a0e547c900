// Choosing a proxy for a request from the standard environment variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

struct ProxyAddress {
  std::string host;  // without brackets for IPv6
  int port = 0;
  std::string user, password;  // percent-decoded; empty when the address has no user
};

using Getenv = std::function<std::string(std::string_view)>;

// The proxy for a request to scheme://host:port: HTTPS_PROXY (or https_proxy) for https,
// HTTP_PROXY (or http_proxy) for http; none when the variable is empty, when the host is
// loopback, or when NO_PROXY (or no_proxy) names it. NO_PROXY is a comma list of "*",
// hosts (also matching their subdomains), ".domain" or "*.domain" (subdomains only), IP
// addresses, each optionally with ":port". A proxy given without scheme is an http proxy.
Result<std::optional<ProxyAddress>> proxyFor(std::string_view scheme, std::string_view host,
                                             int port, const Getenv& getenv);

}  // namespace sv
