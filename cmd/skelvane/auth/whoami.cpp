/*
 * Asks the service who the current credentials belong to and prints the answer as JSON or as one
 * line, keeping it in the session too.
 */
#include <fmt/format.h>

#include <optional>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"

namespace skelvane {

sv::Error cmdWhoami(app& a, const sv::Context& ctx, const std::string&,
                    const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("whoami");
  bool asJSON = false;
  fs.boolVar(&asJSON, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  std::optional<skelvaneapi::Me> me;
  std::string base;
  sv::Error err = a.service.call(ctx, [&](skelvaneapi::Client& c) {
    auto m = c.Me(ctx);
    if (!m) return m.error();
    // Filled only on success, so once the error check after the call has passed, me holds a value
    // and can be dereferenced.
    me = std::move(*m);
    base = c.BaseURL;
    return sv::Error();
  });
  if (err) return err;
  a.service.me = me;
  if (asJSON) return printJSON(a.out(), *me);
  printSafe(a.out(), "{} (user {}) on {}\n", me->Login, me->UserID, base);
  return {};
}

}  // namespace skelvane
