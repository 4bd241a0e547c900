#include <fmt/format.h>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/display.h"
#include "internal/url.h"
#include "pkg/skelvaneapi/errors.h"

namespace skelvane {
namespace {

using skelvaneapi::Tokens;

// The device-code defaults when the service gives none, and the back-off of "slow_down".
constexpr std::chrono::seconds kDefaultInterval{5};
constexpr int64_t kDefaultLifetimeSec = 900;
constexpr std::chrono::seconds kSlowDownStep{5};
// The service's numbers are bounded before any arithmetic: no sign-in code lives longer than
// a day, and no wait between polls is longer than the code lives.
constexpr int64_t kMaxLifetimeSec = 24 * 60 * 60;

// The page the service names goes to the desktop's opener, which also opens files, programs and
// other schemes, and reads a leading dash as an option: only a plain http or https URL is
// handed over, with no blank, quote or control character a script in between could split on.
bool openableVerificationURL(std::string_view url) {
  constexpr std::string_view kURLChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!&()*+,;=%";
  return url.find_first_not_of(kURLChars) == std::string_view::npos && sv::parseURL(url).ok();
}

}  // namespace

sv::Result<Tokens> pollDevice(const sv::Context& ctx, const skelvaneapi::Client& api,
                              const skelvaneapi::DeviceStart& start, const Clock& clock,
                              const Sleeper& sleep) {
  const sv::Time began = clock();
  const int64_t lifetime =
      start.ExpiresIn > 0 ? std::min(start.ExpiresIn, kMaxLifetimeSec) : kDefaultLifetimeSec;
  const sv::Time deadline = sv::Time::unix(began.sec + lifetime, began.nsec);
  const std::chrono::seconds longest{lifetime};
  std::chrono::seconds interval =
      start.Interval > 0 ? std::chrono::seconds(std::min(start.Interval, lifetime))
                         : kDefaultInterval;
  while (clock() <= deadline) {
    if (sv::Error e = sleep(ctx, interval)) return e;
    auto tok = api.PollDeviceToken(ctx, start.DeviceCode);
    if (tok) return tok;
    const std::string code = skelvaneapi::ErrorCode(tok.error());
    if (code == "authorization_pending") continue;
    if (code == "slow_down") {
      interval = std::min(interval + kSlowDownStep, longest);
      continue;
    }
    if (code == "access_denied") return sv::Error::make("sign-in was denied");
    if (code == "expired_token") break;
    if (code == "invite_required" || code == "invite_invalid") {
      return sv::makeError<loginError>(code, tok.error().as<skelvaneapi::APIError>()->message());
    }
    return tok.error();
  }
  return sv::Error::make("the code expired; run `skelvane login` again");
}

sv::Result<Tokens> deviceLogin(app& a, const sv::Context& ctx, const skelvaneapi::Client& api,
                               bool openPage, const std::string& invite) {
  auto start = api.StartDeviceLoginWith(ctx, {.Invite = invite});
  if (!start) return start.error();
  printSafe(a.err(), "To sign in, open {}\nand enter the code: {}\n", start->VerificationURI,
            start->UserCode);
  // A browser that does not open changes nothing: the instructions are on the screen.
  if (openPage && openableVerificationURL(start->VerificationURI)) {
    a.openBrowser(start->VerificationURI);
  }
  return pollDevice(
      ctx, api, *start, a.now,
      [&a](const sv::Context& c, std::chrono::nanoseconds d) { return a.wait(c, d); });
}

}  // namespace skelvane
