#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "cmd/skelvane/app.h"
#include "internal/http_client.h"

namespace skelvane {

// The HTTP client of the process: TLS 1.2 or newer, the system roots plus caFile's
// certificates, proxies from the environment, 120 s per request. Insecure mode warns on warn.
sv::Result<std::unique_ptr<sv::HttpClient>> newHTTPClient(
    const std::string& caFile, bool insecure, std::ostream& warn,
    std::function<std::string(std::string_view)> getenv);

}  // namespace skelvane
