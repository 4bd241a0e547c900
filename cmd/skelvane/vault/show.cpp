// What a sandbox gets from the vault (show), writing it in now (push), and the record of the
// last write that both print.
#include <fmt/format.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/vault/vault.h"

namespace skelvane {
namespace {

// The sandbox named by the one argument of show and push, which both take --json.
sv::Result<skelvaneapi::Machine> sandboxArg(app& a, const sv::Context& ctx, const std::string& name,
                                            const std::vector<std::string>& args, bool& json) {
  // The caller's json is bound as the flag's target before oneArg gets the arguments, so callers
  // look at it only after this function has succeeded.
  sv::FlagSet& fs = a.newFlagSet(name);
  fs.boolVar(&json, "json", false, "print JSON");
  auto ref = oneArg(fs, args, "machine ID or name");
  if (!ref) return ref.error();
  return resolve(a, ctx, *ref);
}

}  // namespace

void writeVaultApplied(std::ostream& out, const std::optional<skelvaneapi::VaultApplied>& applied) {
  if (!applied) {
    out << "Last write: none yet.\n";
    return;
  }
  const skelvaneapi::VaultApplied& w = *applied;
  // A write that failed still goes on to the lists below, so whatever its record names is shown as
  // well. With the error "disk full" the line ends in " FAILED: disk full"; without an error
  // nothing follows the time.
  std::string failed = w.Error.empty() ? "" : " FAILED: " + w.Error;
  printSafe(out, "Last write: {}{}\n", localRFC3339(w.At), failed);
  if (!w.Env.empty()) printSafe(out, "  variables: {}\n", fmt::join(w.Env, " "));
  for (const skelvaneapi::VaultFile& f : w.Files) printSafe(out, "  file: ~/{}\n", f.Path);
  for (const std::string& p : w.Removed) printSafe(out, "  removed: ~/{}\n", p);
  for (const skelvaneapi::VaultKept& k : w.Kept)
    printSafe(out, "  kept: ~/{} ({})\n", k.Path, k.Reason);
}

sv::Error cmdVaultShow(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  bool json = false;
  auto m = sandboxArg(a, ctx, "vault show", args, json);
  if (!m) return m.error();
  auto vault =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.GetMachineVault(ctx, m->ID); });
  if (!vault) return vault.error();
  // Returning here keeps the text below out of the output, which then holds the JSON alone.
  if (json) return printJSON(a.out(), *vault);

  std::ostream& out = a.out();
  // Metadata that is absent and metadata that is present but empty both read "none"; the presence
  // test has to come first because the second one dereferences it.
  const std::string meta =
      m->Metadata && !m->Metadata->empty() ? metadataString(*m->Metadata) : "none";
  // The switch is tested before the items, so a vault that is off lists none even if the answer
  // carries some.
  if (!vault->Enabled) {
    printSafe(out, "Vault off: {} gets no vault items.\n", m->Name);
  } else if (!vault->Items.empty()) {
    printSafe(out, "Items {} gets (metadata {}):\n", m->Name, meta);
    for (const skelvaneapi::MachineVaultItem& item : vault->Items) {
      if (item.Kind == "file") {
        printSafe(out, "  {}\tfile ~/{}\n", item.Name, item.Path);
      } else {
        printSafe(out, "  {}\tenv\n", item.Name);
      }
    }
  } else {
    printSafe(out, "No vault item applies to {} (metadata {}).\n", m->Name, meta);
  }
  // Printed in all three cases: a sandbox that gets nothing now may still have a record of an
  // earlier write.
  writeVaultApplied(out, vault->Applied);
  return {};
}

sv::Error cmdVaultPush(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  bool json = false;
  auto m = sandboxArg(a, ctx, "vault push", args, json);
  if (!m) return m.error();
  auto applied =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.PushMachineVault(ctx, m->ID); });
  // Two kinds of failure are kept apart: this one means the call gave no record at all, while a
  // write that went wrong comes back as a record with Error set and is handled below.
  if (!applied) return applied.error();
  // A script reads the outcome from the JSON, so only the report decides the status.
  if (json) return printJSON(a.out(), *applied);
  writeVaultApplied(a.out(), *applied);
  // The reason is already in the report above, so only exit status 1 is passed on.
  if (!applied->Error.empty()) return sv::makeError<exitStatusError>(1);
  return {};
}

}  // namespace skelvane
