// Who files a report: learnt only when that is quick and needs no token refresh, so a broken
// sign-in or a slow service makes a report anonymous rather than late.
#include <optional>

#include "cmd/skelvane/core/creds.h"
#include "cmd/skelvane/core/token_expiry.h"
#include "cmd/skelvane/feedback/feedback.h"
#include "cmd/skelvane/feedback/redact.h"

namespace skelvane {

feedbackIdentity feedbackReporter(app& a, const sv::Context& ctx,
                                  std::chrono::milliseconds limit) {
  feedbackIdentity who;
  who.Server = a.service.serverURL(std::nullopt);
  if (a.service.apiKey().empty()) {
    auto creds = credStore(a.configDir).Load();
    if (!creds || !*creds) return who;
    who.Server = a.service.serverURL(**creds);
    if (accessExpiresSoon((*creds)->AccessExpiresAt, a.now())) return who;
  }
  auto client = a.service.client();
  if (!client) return who;
  skelvaneapi::Client quick = **client;  // shares the connections, with a limit of its own
  quick.Timeout = limit;
  auto me = quick.Me(ctx);
  if (!me) return who;
  who.ID = me->UserID;
  // A login that looks like an address or a secret stays out of the report.
  if (redactSensitive(me->Login) == me->Login) who.Login = me->Login;
  return who;
}

}  // namespace skelvane
