/*
 * Builds what a command needs to reach the service and keeps it for the rest of the run. client
 * picks between the API key and the stored sign-in, works out the server with serverURL and has
 * clientFor check the URL and join it to the shared HTTP client. callWithRefresh runs an operation
 * on that client and repeats it once after a 401, provided a token source exists. reset drops the
 * API client and the token source but keeps the HTTP client.
 */
#include "cmd/skelvane/core/session.h"

#include <fmt/format.h>

#include <ostream>

#include "cmd/skelvane/core/app.h"
#include "cmd/skelvane/frame/build_settings.h"
#include "cmd/skelvane/frame/version.h"
#include "internal/text.h"
#include "internal/url.h"

namespace skelvane {

std::string normalizeServer(std::string_view s) {
  s = sv::trimSpace(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::string out(s);
  if (out.find("://") == std::string::npos) out = "https://" + out;
  return out;
}

// The first value that is not empty wins, so a variable set to nothing counts as unset. Without
// creds the stored server is passed over.
std::string session::serverURL(const std::optional<Credentials>& creds) const {
  std::string s = a_.serverFlag;
  if (s.empty()) s = a_.getenv("SKELVANE_SERVER");
  if (s.empty()) s = a_.getenv("SKELVANE_API_URL");
  if (s.empty() && creds) s = creds->Server;
  if (s.empty()) s = settings::defaultServer;
  return normalizeServer(s);
}

std::string session::apiKey() const {
  return std::string(sv::trimSpace(a_.getenv("SKELVANE_API_KEY")));
}

sv::Result<sv::HttpClient*> session::httpClient() {
  if (hc_) return hc_.get();
  sv::HttpOptions opts;
  opts.caFile = a_.caCert.empty() ? a_.getenv("SKELVANE_CA_CERT") : a_.caCert;
  opts.insecure = a_.insecure;
  opts.timeout = a_.httpTimeout;
  opts.getenv = a_.getenv;
  auto hc = sv::HttpClient::create(std::move(opts));
  if (!hc) return hc.error();
  // Reached once per built client, because later calls return the cached one at the top; a failed
  // create prints no warning.
  if (a_.insecure) {
    a_.err() << "WARNING: --insecure-skip-verify: the server certificate is NOT verified.\n"
                "WARNING: anyone on the network path can read and change your requests and "
                "tokens. Development only.\n";
  }
  // The session keeps ownership; callers hold a plain pointer that is good only while the session
  // lives.
  hc_ = std::move(*hc);
  return hc_.get();
}

sv::Error checkServerURL(const std::string& server) {
  auto parts = sv::parseURL(server);
  if (!parts) {
    // The URL may hold a password, so it is redacted before it is quoted in the message.
    return sv::Error::make(fmt::format("invalid server URL \"{}\": {}", sv::redactURL(server),
                                       parts.error().message()));
  }
  return {};
}

sv::Result<skelvaneapi::Client> session::clientFor(
    const std::string& server, std::shared_ptr<skelvaneapi::TokenSource> tokens) {
  if (sv::Error e = checkServerURL(server)) return e;
  auto http = httpClient();
  if (!http) return http.error();
  skelvaneapi::Client c = skelvaneapi::NewClient(server, *http, std::move(tokens));
  c.UserAgent = std::string("skelvane-cli/") + kVersion;
  return c;
}

sv::Result<skelvaneapi::Client*> session::client() {
  if (api_) return api_.get();
  std::shared_ptr<tokenSource> ts;
  std::shared_ptr<skelvaneapi::TokenSource> tokens;
  std::string server;
  if (std::string key = apiKey(); !key.empty()) {
    // With an API key the stored credentials are not even loaded, so their server cannot decide
    // where the key is sent.
    server = serverURL(std::nullopt);
    tokens = std::make_shared<skelvaneapi::StaticToken>(key);
  } else {
    credStore store(a_.configDir);
    auto creds = store.Load();
    if (!creds) return creds.error();
    auto http = httpClient();
    if (!http) return http.error();
    server = serverURL(*creds);
    // Refreshing goes through a client of its own, without tokens and without a user agent.
    skelvaneapi::Client raw = skelvaneapi::NewClient(server, *http, nullptr);
    // Both pointers share one object: the client draws tokens from it, and the session keeps it to
    // force a refresh. With an API key ts stays null, which later turns the retry off.
    tokens = ts = std::make_shared<tokenSource>(store, server, raw, a_.now, a_.lockNotice());
  }
  auto c = clientFor(server, std::move(tokens));
  if (!c) return c.error();
  // Stored only after clientFor succeeded, so a failure leaves nothing half built and the next
  // call starts over.
  ts_ = std::move(ts);
  api_ = std::make_shared<skelvaneapi::Client>(std::move(*c));
  return api_.get();
}

// Pointers that client returned earlier must not be used after this.
void session::reset() {
  api_.reset();
  ts_.reset();
}

// op may run twice, so it must bear being repeated. A failed refresh returns its own error in
// place of the 401, and a second 401 goes back to the caller without another refresh.
sv::Error session::callWithRefresh(const sv::Context& ctx,
                                   const std::function<sv::Error(skelvaneapi::Client&)>& op) {
  auto c = client();
  if (!c) return c.error();
  sv::Error e = op(**c);
  auto refused = e.as<skelvaneapi::APIError>();
  if (!refused || refused->Status != 401 || !ts_) return e;
  auto tok = ts_->forceRefresh(ctx);
  if (!tok) return tok.error();
  return op(**c);
}

}  // namespace skelvane
