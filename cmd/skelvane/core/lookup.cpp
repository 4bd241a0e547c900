/*
 * Finds the sandbox a user means by ID or name. A reference of a plain shape is first asked for
 * directly, which spares fetching the whole list; other shapes, and direct answers that do not
 * settle it, go through the full list and resolveMachine. Requests go through the app's service
 * wrapper.
 */
#include "cmd/skelvane/core/lookup.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>

#include "cmd/skelvane/core/cli_errors.h"
#include "internal/quote.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace skelvane {
namespace {

using skelvaneapi::Client;
using skelvaneapi::Machine;

sv::Error missingReference() {
  return usagef("missing sandbox ID or name");
}

}  // namespace

bool isDirectReference(std::string_view ref) {
  // The anchors make the partial match cover the whole text. A name is one letter or digit plus up
  // to 62 more characters, 63 in all.
  static const re2::RE2 pattern("^(m_[a-z2-7]+|[a-z0-9][a-z0-9-]{0,62})$");
  return re2::RE2::PartialMatch(ref, pattern);
}

sv::Result<Machine> resolveMachine(const std::vector<Machine>& machines, const std::string& ref) {
  if (ref.empty()) return missingReference();
  // IDs are checked across the whole list before names, so a sandbox named like another one's ID
  // cannot take its place.
  for (const Machine& m : machines) {
    if (m.ID == ref) return m;
  }
  std::vector<const Machine*> named;
  for (const Machine& m : machines) {
    if (m.Name == ref) named.push_back(&m);
  }
  if (named.size() == 1) return *named.front();
  if (named.empty()) {
    return sv::Error::make(fmt::format("no sandbox with ID or name {}", sv::quote(ref)));
  }
  std::vector<std::string> ids;
  for (const Machine* m : named) ids.push_back(m->ID);
  return sv::Error::make(fmt::format("name {} is ambiguous ({}); use the sandbox ID",
                                     sv::quote(ref), fmt::join(ids, ", ")));
}

sv::Result<std::vector<Machine>> listMachines(app& a, const sv::Context& ctx) {
  return a.service.call(ctx, [&](Client& c) { return c.ListAllMachines(ctx); });
}

sv::Result<Machine> resolve(app& a, const sv::Context& ctx, const std::string& ref) {
  if (ref.empty()) return missingReference();
  if (isDirectReference(ref)) {
    auto m = a.service.call(ctx, [&](Client& c) { return c.GetMachine(ctx, ref); });
    if (m && (m->ID == ref || m->Name == ref)) return m;
    // The service may know the reference as something else, or not at all; the list decides.
    if (!m && !skelvaneapi::IsCode(m.error(), "not_found")) return m.error();
  }
  return resolveListed(a, ctx, ref);
}

sv::Result<Machine> resolveListed(app& a, const sv::Context& ctx, const std::string& ref) {
  auto machines = listMachines(a, ctx);
  if (!machines) return machines.error();
  return resolveMachine(*machines, ref);
}

std::string snapshotName(app& a, const sv::Context& ctx, const Machine& m) {
  // Snapshot wins over Image when both are set.
  const std::optional<skelvaneapi::SnapshotRef>& ref = m.Snapshot ? m.Snapshot : m.Image;
  if (!ref || ref->ID.empty()) return "";
  auto snap = a.service.call(ctx, [&](Client& c) { return c.GetSnapshot(ctx, ref->ID); });
  return snap ? snap->Name : "";
}

}  // namespace skelvane
