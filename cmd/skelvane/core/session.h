// The service side of a run: the HTTP client, the API client and the token source, each built
// on first use, and the one way commands call the service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cmd/skelvane/core/creds.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvane {

struct app;

// White space and trailing slashes removed; "https://" added when there is no scheme.
std::string normalizeServer(std::string_view s);
// Refuses, before any request, a server URL that is not http or https with a host.
sv::Error checkServerURL(const std::string& server);

class session {
 public:
  explicit session(app& a) : a_(a) {}
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // The server: --server, SKELVANE_SERVER, SKELVANE_API_URL, the stored one, the default.
  std::string serverURL(const std::optional<Credentials>& creds) const;
  // SKELVANE_API_KEY without surrounding white space.
  std::string apiKey() const;
  // The process's one HTTP client, built on first use.
  sv::Result<sv::HttpClient*> httpClient();
  bool hasHTTPClient() const { return hc_ != nullptr; }
  // The API client, when this run has built one (else null).
  const skelvaneapi::Client* builtClient() const { return api_.get(); }
  // The process's API client: with the API key when one is set, else over the stored sign-in.
  sv::Result<skelvaneapi::Client*> client();
  // A client of server of its own, outside the cached one: for signing in (no tokens) and for
  // ending a stored sign-in.
  sv::Result<skelvaneapi::Client> clientFor(const std::string& server,
                                            std::shared_ptr<skelvaneapi::TokenSource> tokens);
  // Drops the API client and the token source, so that the next call uses a new sign-in.
  void reset();

  // Runs op with the client, once more after a forced refresh when it was refused with 401.
  // op returns sv::Error or an sv::Result, and so does call.
  template <class F>
  auto call(const sv::Context& ctx, F op) -> std::invoke_result_t<F, skelvaneapi::Client&> {
    using R = std::invoke_result_t<F, skelvaneapi::Client&>;
    if constexpr (std::is_same_v<R, sv::Error>) {
      return callWithRefresh(ctx, op);
    } else {
      std::optional<R> r;
      if (sv::Error e = callWithRefresh(ctx, [&](skelvaneapi::Client& c) {
            r.emplace(op(c));
            return r->error();
          })) {
        return e;
      }
      return std::move(*r);
    }
  }

  // Who is signed in, once a command has asked the service.
  std::optional<skelvaneapi::Me> me;

 private:
  sv::Error callWithRefresh(const sv::Context& ctx,
                            const std::function<sv::Error(skelvaneapi::Client&)>& op);

  app& a_;
  std::unique_ptr<sv::HttpClient> hc_;
  std::shared_ptr<skelvaneapi::Client> api_;
  std::shared_ptr<tokenSource> ts_;
};

}  // namespace skelvane
