/*
 * Prints the templates a sandbox can be created from, as a table or as JSON, and holds the short
 * text form of a machine's size. The table takes its DEFAULT SPEC column from specString and its
 * RUNTIME column from runtimeText. Hidden templates are left out of the table but stay in the
 * JSON.
 */
#include <fmt/format.h>

#include <algorithm>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {
namespace {

// Runtime entries as "name=version", sorted and joined by commas.
std::string runtimeText(const std::map<std::string, std::string>& runtime) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : runtime) parts.push_back(k + "=" + v);
  // Sorted as whole texts: "a-b=1" comes before "a=2" although "a" is the smaller key.
  std::sort(parts.begin(), parts.end());
  return fmt::format("{}", fmt::join(parts, ","));
}

}  // namespace

// The root disk is added only above 0: 4 CPUs, 8192 MiB, a 20 GiB disk and a 10 GiB root give
// "4vcpu/8192MiB/20GiB/root 10GiB".
std::string specString(const skelvaneapi::MachineSpec& spec) {
  std::string out = fmt::format("{}vcpu/{}MiB/{}GiB", spec.VCPUs, spec.MemMiB, spec.DiskGiB);
  if (spec.RootDiskGiB > 0) out += fmt::format("/root {}GiB", spec.RootDiskGiB);
  return out;
}

sv::Error cmdTemplates(app& a, const sv::Context& ctx, const std::string&,
                       const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("templates");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto templates = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.Templates(ctx); });
  if (!templates) return templates.error();
  // The list can be moved out because this branch returns and the table below never sees it.
  if (json) return printJSON(a.out(), skelvaneapi::TemplateList{std::move(*templates)});

  tableWriter tw(a.out());
  tw.write("ID\tVERSION\tARCH\tDEFAULT SPEC\tRUNTIME\tDESCRIPTION\n");
  for (const skelvaneapi::Template& t : *templates) {
    if (t.Hidden) continue;
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\n", t.ID, t.Version, t.Arch, specString(t.Default),
           runtimeText(t.Runtime), t.Description);
  }
  tw.flush();
  return {};
}

}  // namespace skelvane
