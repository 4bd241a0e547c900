// Which server a command talks to, and the one API client of the process.
#include "cmd/skelvane/app.h"
#include "cmd/skelvane/version.h"
#include "internal/text.h"

namespace skelvane {

// Works out the server address, builds the API client on first use and runs operations over it.
// With an API key the client has no token source; otherwise it is built on the stored credentials
// with one. The retry in call depends on that choice, as only a client with a token source can
// refresh after a 401.
std::string normalizeServer(std::string_view s) {
  s = sv::trimSpace(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::string out(s);
  if (out.find("://") == std::string::npos) out = "https://" + out;
  return out;
}

std::string app::serverURL(const std::optional<Credentials>& creds) {
  std::string s = serverFlag;
  if (s.empty()) s = getenv("SKELVANE_SERVER");
  if (s.empty()) s = getenv("SKELVANE_API_URL");
  if (s.empty() && creds) s = creds->Server;
  if (s.empty()) s = SKELVANE_DEFAULT_SERVER;
  return normalizeServer(s);
}

std::string app::apiKey() {
  return std::string(sv::trimSpace(getenv("SKELVANE_API_KEY")));
}

sv::Result<skelvaneapi::Client*> app::client() {
  if (api) return api.get();
  skelvaneapi::Client c;
  if (std::string key = apiKey(); !key.empty()) {
    auto http = httpClient();
    if (!http) return http.error();
    ts.reset();
    // The stored server is not consulted with an API key, so the address comes from the flag, the
    // environment or the default.
    c = skelvaneapi::NewAPIKeyClient(serverURL(std::nullopt), *http, key);
  } else {
    credStore store(configDir);
    auto creds = store.Load();
    if (!creds) return creds.error();
    auto http = httpClient();
    if (!http) return http.error();
    std::string server = serverURL(*creds);
    // The token source gets a client that has no token source of its own.
    skelvaneapi::Client raw = skelvaneapi::NewClient(server, *http, nullptr);
    ts = std::make_shared<tokenSource>(store, server, raw, now);
    c = skelvaneapi::NewClient(server, *http, ts);
  }
  c.UserAgent = std::string("skelvane-cli/") + kVersion;
  api = std::make_shared<skelvaneapi::Client>(std::move(c));
  return api.get();
}

sv::Error app::call(const sv::Context& ctx,
                    const std::function<sv::Error(skelvaneapi::Client&)>& op) {
  auto c = client();
  if (!c) return c.error();
  sv::Error e = op(**c);
  auto refused = e.as<skelvaneapi::APIError>();
  if (!refused || refused->Status != 401 || !ts) return e;
  auto tok = ts->forceRefresh(ctx);
  if (!tok) return tok.error();
  // op starts again from the beginning, so it must bear being run twice; a second 401 is returned
  // as it is.
  return op(**c);
}

}  // namespace skelvane
