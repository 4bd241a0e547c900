#include <memory>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/creds.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "internal/url.h"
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
  // A server that cannot be reached, even one whose URL is broken, does not keep the
  // credentials on this machine.
  auto api = a.service.clientFor(normalizeServer(creds.Server),
                                 std::make_shared<skelvaneapi::StaticToken>(creds.AccessToken));
  sv::Error e = api ? api->Logout(ctx) : api.error();
  if (e && skelvaneapi::ErrorCode(e) != "unauthenticated") {
    printSafe(a.err(), "warning: server-side logout failed: {}\n", e.message());
  }
  if (sv::Error del = store.Delete()) return del;
  printSafe(a.out(), "Logged out of {}\n", sv::redactURL(creds.Server));
  return {};
}

}  // namespace skelvane
