// The account commands: login (browser or device code), logout and whoami.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvane {

// A sign-in that the service refused and explained. Its message carries the hint for the
// code, when there is one, on a second line.
class loginError : public sv::ErrorNode {
 public:
  loginError(std::string code, std::string desc) : code(std::move(code)), desc(std::move(desc)) {}
  std::string message() const override;
  std::string code;
  std::string desc;
};

sv::Error cmdLogin(app& a, const sv::Context& ctx, const std::string& word,
                   const std::vector<std::string>& args);
sv::Error cmdLogout(app& a, const sv::Context& ctx, const std::string& word,
                    const std::vector<std::string>& args);
sv::Error cmdWhoami(app& a, const sv::Context& ctx, const std::string& word,
                    const std::vector<std::string>& args);

// Starts the system's handler for url and returns without waiting for it; an error only
// when it cannot be started (browser_unix.cpp).
sv::Error openBrowser(const std::string& url);

// Why the browser cannot be used here, or empty.
std::string browserUnavailable(app& a);

// Asks for an invite code: through a.prompt, else on a terminal; empty when there is none.
sv::Result<std::string> promptInvite(app& a);

// The code of a loginError in the chain, else that of a service error, else empty.
std::string loginErrorCode(const sv::Error& err);

using Clock = std::function<sv::Time()>;
using Sleeper = std::function<sv::Error(const sv::Context&, std::chrono::nanoseconds)>;

// The device-code flow: start, show the code, open the browser on the page when asked, poll.
sv::Result<skelvaneapi::Tokens> deviceLogin(app& a, const sv::Context& ctx,
                                            const skelvaneapi::Client& api, bool openPage,
                                            const std::string& invite);

// Polls the device code until tokens arrive or the flow ends.
sv::Result<skelvaneapi::Tokens> pollDevice(const sv::Context& ctx, const skelvaneapi::Client& api,
                                           const skelvaneapi::DeviceStart& start,
                                           const Clock& clock, const Sleeper& sleep);

}  // namespace skelvane
