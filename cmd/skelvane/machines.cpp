/*
 * Looks up sandboxes by ID or name, prints them as a table or as labelled lines, and runs the
 * commands that list templates and sandboxes, show one sandbox or change its state. cmdGet and
 * cmdLifecycle turn the given reference into a machine through app::resolve and then work with its
 * ID, so the name is interpreted only once. Reads go through fetch, while changes go through
 * app::mutate together with a fingerprint of the request. Flag values are usable only after noArgs
 * or oneArg has run. Failures are returned to the caller as errors and not printed here.
 */
#include "cmd/skelvane/machines.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "cmd/skelvane/cli_errors.h"
#include "cmd/skelvane/display.h"
#include "cmd/skelvane/fetch.h"
#include "cmd/skelvane/flagsets.h"
#include "cmd/skelvane/json_output.h"
#include "cmd/skelvane/timeout.h"
#include "internal/quote.h"
#include "internal/tabwriter.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace skelvane {
namespace {

using skelvaneapi::Client;
using skelvaneapi::Machine;

// Shared by resolveMachine and app::resolve, so an empty reference is the same usage error on both
// paths.
sv::Error missingReference() {
  return usagef("missing sandbox ID or name");
}

// Runtime entries as "name=version", sorted and joined by commas.
std::string runtimeText(const std::map<std::string, std::string>& runtime) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : runtime) parts.push_back(k + "=" + v);
  // Sorted as whole texts: "a-b=1" comes before "a=2" although "a" is the smaller key.
  std::sort(parts.begin(), parts.end());
  // An empty map joins to an empty text, which leaves the RUNTIME cell blank.
  return fmt::format("{}", fmt::join(parts, ","));
}

}  // namespace

bool isDirectReference(std::string_view ref) {
  // The anchors make the partial match cover the whole text, and the static keeps the compiled
  // pattern between calls. A name is one letter or digit plus up to 62 more characters, hence 63.
  // "web-1" passes, while "Web", "-web" and "a/b" do not. "m_a1" fails too: 1 is outside the ID
  // alphabet and a name has no underscore.
  static const re2::RE2 pattern("^(m_[a-z2-7]+|[a-z0-9][a-z0-9-]{0,62})$");
  return re2::RE2::PartialMatch(ref, pattern);
}

std::string specString(const skelvaneapi::MachineSpec& spec) {
  std::string out = fmt::format("{}vcpu/{}MiB/{}GiB", spec.VCPUs, spec.MemMiB, spec.DiskGiB);
  if (spec.RootDiskGiB > 0) out += fmt::format("/root {}GiB", spec.RootDiskGiB);
  return out;
}

void writeMachineTable(std::ostream& out, const std::vector<Machine>& machines,
                       const sv::Time& now) {
  sv::TabWriter tw(out);
  tw.write("NAME\tSTATE\tTEMPLATE\tCREATED\n");
  // With no machines the header row is still printed.
  for (const Machine& m : machines) {
    tw.write(fmt::format("{}\t{}\t{}\t{}\n", m.Name, machineState(m), templateName(m),
                         shortTime(m.CreatedAt, now)));
  }
  tw.flush();
}

sv::Result<Machine> resolveMachine(const std::vector<Machine>& machines, const std::string& ref) {
  if (ref.empty()) return missingReference();
  // The whole list is searched for an ID before any name is considered, so a sandbox that is named
  // like another one's ID cannot hide it.
  for (const Machine& m : machines) {
    if (m.ID == ref) return m;
  }
  // Pointers into machines, which outlives this call; the machine that is returned is copied out.
  std::vector<const Machine*> named;
  for (const Machine& m : machines) {
    if (m.Name == ref) named.push_back(&m);
  }
  if (named.size() == 1) return *named.front();
  if (named.empty()) {
    return sv::Error::make(fmt::format("no sandbox with ID or name {}", sv::quote(ref)));
  }
  // The message lists the ID of each match so that the user can pick one: two sandboxes m_a and
  // m_b of the same name give "is ambiguous (m_a, m_b)".
  std::vector<std::string> ids;
  for (const Machine* m : named) ids.push_back(m->ID);
  return sv::Error::make(fmt::format("name {} is ambiguous ({}); use the sandbox ID",
                                     sv::quote(ref), fmt::join(ids, ", ")));
}

sv::Result<std::vector<Machine>> app::listMachines(const sv::Context& ctx) {
  return fetch(*this, ctx, [&](Client& c) { return c.ListAllMachines(ctx); });
}

// Asks for the one machine first when ref has the right shape. If the answer is not_found, or a
// machine whose ID and name both differ from ref, the lookup falls back to the full list. Other
// failures are returned at once.
sv::Result<Machine> app::resolve(const sv::Context& ctx, const std::string& ref) {
  // Checked before any request: an empty text is no direct reference, so it would otherwise fetch
  // the whole list just to end in the same error.
  if (ref.empty()) return missingReference();
  if (isDirectReference(ref)) {
    auto m = fetch(*this, ctx, [&](Client& c) { return c.GetMachine(ctx, ref); });
    if (m && (m->ID == ref || m->Name == ref)) return m;
    // The service may know the reference as something else, or not at all; the list decides.
    if (!m && !skelvaneapi::IsCode(m.error(), "not_found")) return m.error();
  }
  return resolveListed(ctx, ref);
}

// A failed list is returned as its own error, so "no sandbox with ID or name" is reported only
// after a list was really searched.
sv::Result<Machine> app::resolveListed(const sv::Context& ctx, const std::string& ref) {
  auto machines = listMachines(ctx);
  if (!machines) return machines.error();
  return resolveMachine(*machines, ref);
}

// Best effort: no snapshot, an empty ID and a failed request all give an empty name, and
// writeMachineDetail then shows the template instead of the command failing.
std::string app::snapshotName(const sv::Context& ctx, const Machine& m) {
  // Snapshot wins when both fields are set; Image is read only without it.
  const std::optional<skelvaneapi::SnapshotRef>& ref = m.Snapshot ? m.Snapshot : m.Image;
  if (!ref || ref->ID.empty()) return "";
  auto snap = fetch(*this, ctx, [&](Client& c) { return c.GetSnapshot(ctx, ref->ID); });
  return snap ? snap->Name : "";
}

void writeMachineDetail(std::ostream& out, const Machine& m, const std::string& snapshotName,
                        const sv::Time& now) {
  sv::TabWriter tw(out);
  auto line = [&tw](std::string_view label, const std::string& value) {
    tw.write(fmt::format("{}:\t{}\n", label, value));
  };
  line("Name", m.Name);
  line("State", machineState(m));
  if (!m.GuestUser.empty()) line("User", m.GuestUser);
  // A snapshot name takes the place of the template, so "base" is shown as "Snapshot base".
  line("Template", snapshotName.empty() ? templateName(m) : "Snapshot " + snapshotName);
  // The line is left out when no size is known. A size of 20 without a mount path reads "20 GB for
  // home and the workspace (/data)".
  if (m.Storage.SizeGiB > 0) {
    line("Storage", fmt::format("{} GB for home and the workspace ({})", m.Storage.SizeGiB,
                                m.Storage.MountPath.empty() ? "/data" : m.Storage.MountPath));
  }
  // An error with neither message nor code gets no line; the code is shown only when the message
  // is empty.
  if (m.LastError && (!m.LastError->Message.empty() || !m.LastError->Code.empty())) {
    line("Last error", m.LastError->Message.empty() ? m.LastError->Code : m.LastError->Message);
  }
  line("Timeout", timeoutText(m, now));
  line("Auto-pause", autoSuspendText(m, now));
  if (m.Metadata && !m.Metadata->empty()) line("Metadata", metadataString(*m.Metadata));
  // Only the off state gets a line.
  if (!m.Vault) line("Vault", "off");
  line("Created", longTime(m.CreatedAt));
  tw.flush();
}

sv::Error cmdTemplates(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("templates");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto templates = fetch(a, ctx, [&](Client& c) { return c.Templates(ctx); });
  if (!templates) return templates.error();
  // The JSON holds the full answer, hidden templates included; only the table below skips them.
  // Moving the list out is fine because the function returns here.
  if (json) return printJSON(a.out(), skelvaneapi::TemplateList{std::move(*templates)});

  sv::TabWriter tw(a.out());
  tw.write("ID\tVERSION\tARCH\tDEFAULT SPEC\tRUNTIME\tDESCRIPTION\n");
  for (const skelvaneapi::Template& t : *templates) {
    if (t.Hidden) continue;
    tw.write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", t.ID, t.Version, t.Arch, specString(t.Default),
                         runtimeText(t.Runtime), t.Description));
  }
  tw.flush();
  return {};
}

sv::Error cmdList(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ls");
  bool json = false;
  // Shared with the flag set, which fills in the values during parsing; they are read below once
  // noArgs has returned.
  auto meta = std::make_shared<metaFlag>();
  fs.boolVar(&json, "json", false, "print JSON");
  fs.var(meta, "meta", "only sandboxes with metadata key=value (repeatable; all must match)");
  if (sv::Error e = noArgs(fs, args)) return e;
  // The metadata filter travels with the request, so the table and the JSON show the same
  // selection.
  auto machines =
      fetch(a, ctx, [&](Client& c) { return c.ListAllMachinesWith(ctx, meta->values); });
  if (!machines) return machines.error();
  if (json) return printJSON(a.out(), *machines);
  writeMachineTable(a.out(), *machines, a.now());
  return {};
}

sv::Error cmdGet(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("get");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto found = a.resolve(ctx, *ref);
  if (!found) return found.error();
  // Fetched again by ID so that the view is current.
  auto m = fetch(a, ctx, [&](Client& c) { return c.GetMachine(ctx, found->ID); });
  if (!m) return m.error();
  if (json) return printJSON(a.out(), *m);
  // Looked up after the JSON return because only the detail view needs the name, which can cost
  // another request.
  const std::string snapshot = a.snapshotName(ctx, *m);
  writeMachineDetail(a.out(), *m, snapshot, a.now());
  // Goes to the error stream so that the output holds nothing but the detail view.
  a.err() << fmt::format("Full details: skelvane get {} --json\n", m->Name);
  return {};
}

// Registers the flags of the verb, resolves the sandbox, then builds the request and its
// fingerprint side by side before handing both to mutate. An option that changes the request must
// also be added to the fingerprint, or two different requests would share one text.
sv::Error cmdLifecycle(app& a, const sv::Context& ctx, const std::string& verb,
                       const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet(verb);
  bool noWait = false, noVault = false;
  sv::Duration timeout{0};
  std::string host;
  fs.boolVar(&noWait, "no-wait", false, "return once the operation is accepted");
  // Flags are registered only for the verbs that use them, so the flag sets of the other verbs do
  // not know them.
  if (verb == "stop") {
    fs.durationVar(&timeout, "timeout", sv::Duration(0),
                   "how long to wait for a clean shutdown (default: server default)");
  }
  if (verb == "start") {
    fs.stringVar(&host, "host", "", "place the machine on this host (admins only)");
    hideFlags(fs, {"host"});
  }
  if (verb == "start" || verb == "resume") {
    fs.boolVar(&noVault, "no-vault", false, "turn the vault off for the machine, for good");
  }
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = a.resolve(ctx, *ref);
  if (!m) return m.error();

  const std::string id = m->ID;
  // Starting m_a with --host h1 and --no-vault ends as "start|m_a|host=h1|no-vault"; with neither
  // flag it stays "start|m_a".
  std::string fingerprint = verb + "|" + id;
  app::MutationRequest request;
  if (verb == "start") {
    // Without --host and --no-vault this is the empty request.
    skelvaneapi::StartMachineRequest req;
    req.Host = host;
    if (!host.empty()) fingerprint += "|host=" + host;
    if (noVault) {
      req.Vault = false;
      fingerprint += "|no-vault";
    }
    // The closure copies id and req, since req ends with this branch, but refers to ctx, so it
    // must not be kept beyond this call.
    request = [&ctx, id, req](Client& c, const std::string& key) {
      return c.StartMachine(ctx, key, id, req);
    };
  } else if (verb == "stop") {
    skelvaneapi::StopMachineRequest req;
    // Zero is the flag's default: no timeout is then set in the request, and the fingerprint stays
    // without one.
    if (timeout > sv::Duration(0)) {
      req.TimeoutSeconds = timeoutSeconds(timeout);
      fingerprint += fmt::format("|timeout={}", req.TimeoutSeconds);
    }
    request = [&ctx, id, req](Client& c, const std::string& key) {
      return c.StopMachine(ctx, key, id, req);
    };
  } else if (verb == "suspend") {
    request = [&ctx, id](Client& c, const std::string& key) {
      return c.SuspendMachine(ctx, key, id);
    };
  } else if (verb == "resume") {
    skelvaneapi::ResumeMachineRequest req;
    if (noVault) {
      req.Vault = false;
      fingerprint += "|no-vault";
    }
    request = [&ctx, id, req](Client& c, const std::string& key) {
      return c.ResumeMachineWith(ctx, key, id, req);
    };
  } else {
    // Deletes the machine. rm arrives here, and so would a new verb without a branch of its own
    // above.
    request = [&ctx, id](Client& c, const std::string& key) {
      return c.DeleteMachine(ctx, key, id);
    };
  }

  skelvaneapi::Operation op;
  if (sv::Error e = a.mutate(ctx, fingerprint, m->Name, noWait, request, &op)) return e;
  // Nothing to show: without waiting the operation may still be running, and after rm the machine
  // is gone.
  if (noWait || verb == "rm") return {};
  auto shown = a.printMachineAfter(ctx, op);
  return shown ? sv::Error() : shown.error();
}

}  // namespace skelvane
