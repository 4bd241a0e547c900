#include "cmd/skelvane/vault/vault.h"

#include <string_view>
#include <unordered_map>

#include "cmd/skelvane/core/cli_errors.h"
#include "internal/quote.h"

namespace skelvane {

sv::Error cmdVault(app& a, const sv::Context& ctx, const std::string&,
                   const std::vector<std::string>& args) {
  using Subcommand = sv::Error (*)(app&, const sv::Context&, const std::vector<std::string>&);
  static const std::unordered_map<std::string_view, Subcommand> subcommands = {
      {"set", cmdVaultSet},       {"set-file", cmdVaultSetFile}, {"import", cmdVaultImport},
      {"ls", cmdVaultList},       {"list", cmdVaultList},        {"rm", cmdVaultRemove},
      {"delete", cmdVaultRemove}, {"show", cmdVaultShow},        {"push", cmdVaultPush},
  };
  if (args.empty())
    return usagef("vault: missing subcommand (set, set-file, import, ls, rm, show, push)");
  const std::string& sub = args.front();
  // A key may read what a sandbox gets and push it, but a leaked key must not be able to
  // change the secrets; refused before the word is even looked up.
  if (sub != "push" && sub != "show" && !a.service.apiKey().empty()) {
    return sv::Error::make(
        "API keys cannot manage the vault: unset SKELVANE_API_KEY and sign in with `skelvane "
        "login`");
  }
  auto it = subcommands.find(sub);
  if (it == subcommands.end()) return usagef("vault: unknown subcommand {}", sv::quote(sub));
  return it->second(a, ctx, std::vector<std::string>(args.begin() + 1, args.end()));
}

std::shared_ptr<metaFlag> selectorFlag(sv::FlagSet& fs) {
  auto selector = std::make_shared<metaFlag>();
  fs.var(selector, "selector",
         "only sandboxes whose metadata has key=value (repeatable; default: every sandbox)");
  return selector;
}

}  // namespace skelvane
