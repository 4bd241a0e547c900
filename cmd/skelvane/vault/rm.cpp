/*
 * Deletes one vault item by name and confirms it on the error stream, with a reminder that running
 * sandboxes keep their copy until the next boot, resume or push.
 */
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/vault/vault.h"

namespace skelvane {

sv::Error cmdVaultRemove(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("vault rm");
  auto name = oneArg(fs, args, "item name");
  if (!name) return name.error();
  if (sv::Error e = a.service.call(
          ctx, [&](skelvaneapi::Client& c) { return c.DeleteVaultItem(ctx, *name); })) {
    return e;
  }
  printSafe(a.err(),
            "Vault item {} deleted; sandboxes lose it at their next boot, resume or push.\n",
            *name);
  return {};
}

}  // namespace skelvane
