/*
 * Lists the vault's items as a table or, with --json, as the service's own list. Both forms go to
 * standard output and hold only what ListVaultItems returned.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/vault/vault.h"

namespace skelvane {

sv::Error cmdVaultList(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("vault ls");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto items = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListVaultItems(ctx); });
  if (!items) return items.error();
  if (json) return printJSON(a.out(), skelvaneapi::VaultItemList{std::move(*items)});

  tableWriter tw(a.out());
  tw.write("NAME\tKIND\tPATH\tSELECTOR\tSIZE\tSANDBOXES\tUPDATED\n");
  for (const skelvaneapi::VaultItem& item : *items) {
    // A missing selector and an empty one mean the same, every sandbox, so both show as "*" and
    // not as a blank cell.
    const bool everywhere = !item.Selector || item.Selector->empty();
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", item.Name, item.Kind, item.Path,
           everywhere ? "*" : metadataString(*item.Selector), item.Size, item.Machines,
           localMinute(item.UpdatedAt));
  }
  tw.flush();
  return {};
}

}  // namespace skelvane
