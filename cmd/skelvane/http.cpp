#include "cmd/skelvane/http.h"

#include <ostream>

namespace skelvane {

sv::Result<std::unique_ptr<sv::HttpClient>> newHTTPClient(
    const std::string& caFile, bool insecure, std::ostream& warn,
    std::function<std::string(std::string_view)> getenv) {
  sv::HttpOptions opts;
  opts.caFile = caFile;
  opts.insecure = insecure;
  opts.getenv = std::move(getenv);
  auto hc = sv::HttpClient::create(std::move(opts));
  if (!hc) return hc.error();
  if (insecure) {
    warn << "WARNING: --insecure-skip-verify: the server certificate is NOT verified.\n"
            "WARNING: anyone on the network path can read and change your requests and "
            "tokens. Development only.\n";
  }
  return hc;
}

sv::Result<sv::HttpClient*> app::httpClient() {
  if (hc) return hc.get();
  std::string ca = caCert.empty() ? getenv("SKELVANE_CA_CERT") : caCert;
  auto c = newHTTPClient(ca, insecure, err(), getenv);
  if (!c) return c.error();
  hc = std::move(*c);
  return hc.get();
}

}  // namespace skelvane
