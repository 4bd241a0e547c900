#include <memory>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/creds.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "pkg/skelvaneapi/errors.h"

namespace skelvane {

sv::Error cmdLogout(app& a, const sv::Context& ctx, const std::string&,
                    const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("logout");
  if (sv::Error e = noArgs(fs, args)) return e;
  credStore store(a.configDir);
  auto stored = store.Load();
  if (!stored) return stored.error();
  if (!*stored) {
    a.out() << "Not logged in.\n";
    return {};
  }
  const Credentials& creds = **stored;
  // The session being ended is the stored one, whatever server or key this run would use.
  auto api = a.service.clientFor(normalizeServer(creds.Server),
                                 std::make_shared<skelvaneapi::StaticToken>(creds.AccessToken));
  if (!api) return api.error();
  if (sv::Error e = api->Logout(ctx); e && skelvaneapi::ErrorCode(e) != "unauthenticated") {
    printSafe(a.err(), "warning: server-side logout failed: {}\n", e.message());
  }
  if (sv::Error e = store.Delete()) return e;
  printSafe(a.out(), "Logged out of {}\n", creds.Server);
  return {};
}

}  // namespace skelvane
