/*
 * Stores the variables of one .env file, or of standard input, as vault items. The whole input is
 * parsed before anything is sent, so a file that cannot be read or parsed changes nothing, and all
 * values travel in a single request under one selector.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/stdin.h"
#include "cmd/skelvane/vault/vault.h"
#include "internal/byte_source.h"
#include "internal/dotenv.h"

namespace skelvane {

sv::Error cmdVaultImport(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("vault import");
  auto selector = selectorFlag(fs);
  auto file = oneArg(fs, args, "a .env file (- for stdin)");
  if (!file) return file.error();

  sv::ByteSource in;
  if (*file == "-") {
    in = stdinSource(a, ctx);
  } else {
    auto opened = sv::openSource(*file);
    if (!opened) return opened.error();
    in = std::move(*opened);
  }
  auto vars = sv::parseDotEnv(std::move(in));
  if (!vars) return vars.error();
  if (vars->empty()) return sv::Error::make("vault import: no KEY=value lines");

  skelvaneapi::ImportVaultItemsRequest req{.Values = std::move(*vars),
                                           .Selector = selector->values};
  if (sv::Error e = a.service.call(
          ctx, [&](skelvaneapi::Client& c) { return c.ImportVaultItems(ctx, req); })) {
    return e;
  }
  // The map keeps its names in byte order already.
  std::vector<std::string> names;
  // Only the names are collected for the message; the values are secrets and stay off the
  // terminal.
  for (const auto& [name, value] : req.Values) names.push_back(name);
  printSafe(a.err(), "{} vault items set: {}\n", names.size(), fmt::join(names, " "));
  return {};
}

}  // namespace skelvane
