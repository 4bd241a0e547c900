// Sign-in through the browser: an authorization code with a proof key (S256) and a state,
// received on a short-lived web server on the loopback interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvane {

// The browser flow cannot run here; the login goes on with a device code.
class fallbackError : public sv::ErrorNode {
 public:
  explicit fallbackError(std::string reason) : reason(std::move(reason)) {}
  std::string message() const override { return reason; }
  std::string reason;
};

// How long the sign-in waits for the browser to come back.
inline constexpr std::chrono::milliseconds kBrowserWait = std::chrono::minutes(5);

// n secure random bytes in URL-safe base 64 without padding.
sv::Result<std::string> randomURLSafe(size_t n);
// The S256 code challenge of a verifier: its SHA-256 digest, encoded as above.
std::string codeChallenge(std::string_view verifier);

// Empty when the server offers browser sign-in, otherwise the reason it cannot be used.
std::string probeCLILogin(const sv::Context& ctx, sv::HttpClient& hc, const std::string& server);

// The whole browser flow. api is a client without credentials for the code exchange.
// Returns the tokens, a fallbackError, or the error that ends the sign-in.
sv::Result<skelvaneapi::Tokens> browserLogin(app& a, const sv::Context& ctx,
                                             const skelvaneapi::Client& api, sv::HttpClient& hc,
                                             const std::string& server, const std::string& provider,
                                             const std::string& invite,
                                             std::chrono::milliseconds wait = kBrowserWait);

}  // namespace skelvane
