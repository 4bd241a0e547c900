// admin machines: every user's sandboxes, listed, stopped, paused and deleted.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/mutate.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {
namespace {

using Args = std::vector<std::string>;

// The sandboxes an rm means: the IDs given, or every sandbox of the --owner user.
struct deletion {
  // In the order typed or listed, repeats included. The preview, the count in the question and the
  // delete loop all walk this list, while found only supplies details.
  std::vector<std::string> ids{};
  std::map<std::string, skelvaneapi::AdminMachine> found{};  // by ID; absent: unknown
};

// Looks every ID up for the preview; an unknown one is shown as such and still deleted.
sv::Error lookUp(app& a, const sv::Context& ctx, deletion& d) {
  for (const std::string& id : d.ids) {
    auto m =
        a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.GetAdminMachine(ctx, id); });
    if (m) {
      d.found[id] = std::move(*m);
    } else if (!skelvaneapi::IsCode(m.error(), "not_found")) {
      // Only not_found is tolerated. Any other failure ends the command before the question is
      // asked, so nothing has been deleted yet.
      return m.error();
    }
  }
  return {};
}

// Walks ids rather than found, so that unknown IDs get a row too and the order matches the deletes
// that follow.
void writePreview(std::ostream& out, const deletion& d) {
  tableWriter tw(out);
  tw.write("ID\tNAME\tOWNER\tSTATE\n");
  for (const std::string& id : d.ids) {
    auto it = d.found.find(id);
    if (it == d.found.end()) {
      tw.row("{}\t-\t-\tnot found\n", id);
      continue;
    }
    const skelvaneapi::AdminMachine& m = it->second;
    tw.row("{}\t{}\t{} ({})\t{}\n", id, m.Machine.Name, m.OwnerLogin, m.OwnerID, m.Machine.State);
  }
  tw.flush();
}

}  // namespace

// Lists the machines of all users as a table or as JSON. It is also where unrecognised words after
// admin machines end up, and noArgs is what deals with them.
sv::Error cmdAdminMachines(app& a, const sv::Context& ctx, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin machines");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  // Only a leading ls or list is dropped, so the bare command and admin machines ls behave the
  // same.
  const bool listWord = !args.empty() && (args.front() == "ls" || args.front() == "list");
  if (sv::Error e = noArgs(fs, listWord ? Args(args.begin() + 1, args.end()) : args)) return e;
  auto machines =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListAdminMachines(ctx); });
  if (!machines) return machines.error();
  if (json) return printJSON(a.out(), skelvaneapi::AdminMachineList{.Machines = *machines});

  // As in the hosts listing, header and rows share this flag, so the POOL column is either in both
  // or in neither.
  const bool pools = std::ranges::any_of(
      *machines, [](const skelvaneapi::AdminMachine& m) { return !m.Pool.empty(); });
  tableWriter tw(a.out());
  tw.write(fmt::format("{}ID\tNAME\tOWNER\tSTATE\tHOST\tSPEC\tOPERATION\tCREATED\tLAST ACCESS\n",
                       pools ? "POOL\t" : ""));
  for (const skelvaneapi::AdminMachine& m : *machines) {
    if (pools) tw.row("{}\t", m.Pool);
    // The OPERATION cell is the type and status of the current operation, or empty without one; a
    // missing host or last access shows "-".
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", m.Machine.ID, m.Machine.Name, m.OwnerLogin,
           m.Machine.State, m.Host.value_or("-"), specString(m.Machine.Spec),
           m.Operation ? m.Operation->Type + " " + opStatus(*m.Operation) : "",
           localMinute(m.Machine.CreatedAt), m.LastAccessAt ? localMinute(*m.LastAccessAt) : "-");
  }
  tw.flush();
  return {};
}

sv::Error cmdAdminMachineAction(app& a, const sv::Context& ctx, const std::string& word,
                                const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin machines " + word);
  // The ID goes to the service as typed: an operator's action is not looked up by name.
  auto id = oneArg(fs, args, "machine ID");
  if (!id) return id.error();
  auto r = a.service.call(ctx, [&](skelvaneapi::Client& c) {
    // Anything but "stop" suspends, so callers must pass one of the two words; machinesCommand
    // does.
    return word == "stop" ? c.AdminStopMachine(ctx, *id) : c.AdminSuspendMachine(ctx, *id);
  });
  if (!r) return r.error();
  printSafe(a.out(), "Machine {} {} queued (operation {}).\n", *id, word, r->Operation.ID);
  if (r->ConnectionsClosed > 0)
    a.out() << fmt::format("{} SSH connection(s) closed.\n", r->ConnectionsClosed);
  return {};
}

// Works in three stages: collect the IDs, preview and confirm unless --yes is given, then delete
// one by one. Nothing is deleted until the first two stages have succeeded.
sv::Error cmdAdminMachineRm(app& a, const sv::Context& ctx, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin machines rm");
  std::string owner;
  bool yes = false;
  fs.stringVar(&owner, "owner", "", "delete every machine of this user (ID or login)");
  fs.boolVar(&yes, "yes", false, "do not ask for confirmation");
  auto ids = parseArgs(fs, args);
  if (!ids) return ids.error();
  // Exactly one of IDs and --owner must be given; neither or both is a usage error, raised before
  // the service is called.
  if (ids->empty() && owner.empty())
    return usagef("admin machines rm: missing machine ID (or --owner)");
  if (!ids->empty() && !owner.empty())
    return usagef("admin machines rm: give machine IDs or --owner, not both");

  deletion d{.ids = std::move(*ids)};
  if (!owner.empty()) {
    auto list = a.service.call(
        ctx, [&](skelvaneapi::Client& c) { return c.QueryAdminMachines(ctx, {.Owner = owner}); });
    if (!list) return list.error();
    if (list->Machines.empty()) {
      printSafe(a.err(), "User {} has no machines.\n", owner);
      // A user without machines counts as success, with no question asked.
      return {};
    }
    for (auto& m : list->Machines) {
      // The ID is copied into the list and the map key before the assignment moves the machine.
      // The listing already carries the preview details, so this path needs no lookUp.
      d.ids.push_back(m.Machine.ID);
      d.found[m.Machine.ID] = std::move(m);
    }
  } else if (!yes) {
    // Lookups serve only the preview, so --yes skips them along with their possible errors.
    if (sv::Error e = lookUp(a, ctx, d)) return e;
  }
  if (!yes) {
    writePreview(a.err(), d);
    auto ok =
        confirm(a, ctx, fmt::format("Delete {} machine(s) with their disks? [y/N] ", d.ids.size()));
    if (!ok) return ok.error();
    // A no is returned as an error, so a declined deletion does not look like a completed one.
    if (!*ok) return sv::Error::make("not deleted");
  }

  // Each delete stands alone: one refused does not keep the others from going ahead.
  size_t failed = 0;
  for (const std::string& id : d.ids) {
    auto op =
        a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.AdminDeleteMachine(ctx, id); });
    if (op) {
      printSafe(a.out(), "Deleting {} (operation {}).\n", id, op->ID);
    } else {
      printSafe(a.err(), "{}: {}\n", id, op.error().message());
      ++failed;
    }
  }
  // Reported after every ID has been tried: with three IDs and one refusal, the two successes are
  // already printed and this says "1 of 3 machine deletes failed".
  if (failed > 0) {
    return sv::Error::make(fmt::format("{} of {} machine deletes failed", failed, d.ids.size()));
  }
  return {};
}

}  // namespace skelvane
