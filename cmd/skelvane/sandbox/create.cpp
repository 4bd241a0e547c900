/*
 * Creates a sandbox from a template or a snapshot. cmdCreate checks the flags, settles the Linux
 * user, fills in one request, and swaps the template for a snapshot ID if one was asked for. Only
 * then is the request final, and createFingerprint turns it into the text that goes to mutate with
 * it. Unless --no-wait is given, the finished machine is printed, with a note about its user where
 * there is one.
 */
#include <fmt/format.h>

#include <memory>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/mutate.h"
#include "cmd/skelvane/sandbox/guest_user.h"
#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {
namespace {

// Whether the flag appeared on the command line, even with its default value.
bool given(const sv::FlagSet& fs, std::string_view name) {
  bool found = false;
  fs.visit([&](const sv::Flag& f) { found = found || f.name == name; });
  return found;
}

}  // namespace

// Writes the request as text, field by field in a fixed order. Optional parts appear only when
// set, so a plain request has none of their labels. A new request field that matters needs a part
// here as well, or requests that differ only in it would get the same text.
std::string createFingerprint(const skelvaneapi::CreateMachineRequest& req) {
  std::string fp;
  if (!req.SnapshotID.empty()) {
    fp = fmt::format("create|name={}|snapshot={}|vcpus={}|mem={}|disk={}|root={}", req.Name,
                     req.SnapshotID, req.VCPUs, req.MemMiB, req.DiskGiB, req.RootDiskGiB);
  } else {
    fp = fmt::format("create|name={}|template={}@{}|vcpus={}|mem={}|disk={}", req.Name,
                     req.TemplateID, req.TemplateVersion, req.VCPUs, req.MemMiB, req.DiskGiB);
    // Added only when set, unlike in the snapshot form above, which writes root=0 too.
    if (req.RootDiskGiB != 0) fp += fmt::format("|root={}", req.RootDiskGiB);
  }
  // The two are written together if either is set: on-timeout kill without a timeout gives
  // "|timeout=0|on-timeout=kill".
  if (req.TimeoutSeconds != 0 || !req.OnTimeout.empty()) {
    fp += fmt::format("|timeout={}|on-timeout={}", req.TimeoutSeconds, req.OnTimeout);
  }
  // Tests for presence, not for zero: an explicit 0 gives "|auto-suspend=0", while a flag not
  // given adds nothing.
  if (req.AutoSuspendAfterSeconds)
    fp += fmt::format("|auto-suspend={}", *req.AutoSuspendAfterSeconds);
  if (!req.Metadata.empty()) fp += "|meta=" + metadataString(req.Metadata);
  // Only an explicit false counts; an unset Vault leaves the text as it is.
  if (req.Vault && !*req.Vault) fp += "|no-vault";
  if (!req.Pool.empty()) fp += "|pool=" + req.Pool;
  if (!req.GuestUser.empty()) fp += "|user=" + req.GuestUser;
  return fp;
}

sv::Error cmdCreate(app& a, const sv::Context& ctx, const std::string&,
                    const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("create");
  std::string name, templateID, templateVersion, snapshot, image, onTimeout, pool, user;
  int64_t vcpus = 0, memMiB = 0, diskGiB = 0, rootGiB = 0;
  bool noWait = false, noVault = false;
  sv::Duration timeout{0}, autoSuspend{0};
  auto meta = std::make_shared<metaFlag>();
  fs.stringVar(&name, "name", "", "sandbox name (required)");
  fs.stringVar(&templateID, "template", "agent-browser", "template ID");
  fs.stringVar(&templateVersion, "template-version", "", "template version (default: latest)");
  fs.intVar(&vcpus, "vcpus", 0,
            "vCPUs of a larger size an admin granted you (skelvane usage --json: "
            "limits.machineSpecs); omit for the default");
  fs.intVar(&memMiB, "mem-mib", 0,
            "memory (MiB) of a larger size an admin granted you; omit for the default");
  fs.intVar(&diskGiB, "disk-gib", 0, "deprecated: every sandbox has the same size");
  fs.intVar(&rootGiB, "root-gib", 0, "deprecated: every sandbox has the same size");
  fs.stringVar(&snapshot, "snapshot", "",
               "start from this snapshot (ID or name) instead of a template");
  fs.stringVar(&image, "image", "", "deprecated name of --snapshot");
  fs.boolVar(&noWait, "no-wait", false, "return once the operation is accepted");
  fs.durationVar(&timeout, "timeout", sv::Duration{0},
                 "pause (or with --on-timeout kill, delete) the sandbox this long after creating "
                 "it (1m-24h)");
  fs.stringVar(&onTimeout, "on-timeout", "", "pause (default) or kill");
  fs.durationVar(&autoSuspend, "auto-suspend", sv::Duration{0},
                 "pause the sandbox once it has been idle this long (2m-24h; default 30m); 0: "
                 "never, it stays on");
  fs.var(meta, "meta", "metadata key=value (repeatable)");
  fs.boolVar(&noVault, "no-vault", false, "the machine gets no vault items, ever");
  fs.stringVar(&pool, "pool", "",
               "admins: the host pool to place the sandbox in (docs/hybrid-pools.md)");
  fs.stringVar(&user, "user", "",
               "the sandbox's Linux user (default: your username; from a snapshot: the "
               "snapshot's)");
  // Hidden flags are still parsed, and their values go into the request below.
  hideFlags(fs, {"vcpus", "mem-mib", "disk-gib", "root-gib", "image"});
  if (sv::Error e = noArgs(fs, args)) return e;

  if (name.empty()) return usagef("create: --name is required");
  if (autoSuspend < sv::Duration::zero())
    return usagef("create: --auto-suspend must not be negative");
  if (!image.empty()) {
    // Giving both flags is accepted when they name the same snapshot. After this block only
    // snapshot is read.
    if (!snapshot.empty() && snapshot != image) {
      return usagef("create: --image is the deprecated name of --snapshot; give only --snapshot");
    }
    a.err() << "create: --image is deprecated; use --snapshot.\n";
    snapshot = image;
  }
  if (timeout < sv::Duration::zero()) return usagef("create: --timeout must be positive");
  // From a snapshot without --user, the sandbox keeps the snapshot's user.
  GuestUserChoice who;
  // A user is chosen when one was named or when starting from a template. Otherwise who stays
  // empty, and so does GuestUser in the request.
  if (!user.empty() || snapshot.empty()) {
    auto chosen = guestUserFor(a, user);
    if (!chosen) return chosen.error();
    who = std::move(*chosen);
  }

  skelvaneapi::CreateMachineRequest req;
  req.Name = name;
  req.TemplateID = templateID;
  req.TemplateVersion = templateVersion;
  req.VCPUs = vcpus;
  req.MemMiB = memMiB;
  req.DiskGiB = diskGiB;
  req.RootDiskGiB = rootGiB;
  req.TimeoutSeconds = timeoutSeconds(timeout);
  req.OnTimeout = onTimeout;
  // Left out unless given, so that the service applies its own default.
  if (given(fs, "auto-suspend")) req.AutoSuspendAfterSeconds = timeoutSeconds(autoSuspend);
  req.Metadata = meta->values;
  if (noVault) req.Vault = false;
  req.Pool = pool;
  req.GuestUser = who.requested;

  if (!snapshot.empty()) {
    // Even the default template, named explicitly, contradicts a snapshot.
    if (given(fs, "template") || given(fs, "template-version")) {
      return usagef("create: --snapshot and --template are exclusive");
    }
    auto snapshots = listSnapshots(a, ctx);
    if (!snapshots) return snapshots.error();
    // The flag may hold a name or an ID; the request carries the ID found in the list.
    auto snap = resolveSnapshot(*snapshots, snapshot);
    if (!snap) return snap.error();
    // The template flag has a default, so TemplateID is filled in even when nobody asked for it
    // and has to be emptied for a snapshot.
    req.TemplateID.clear();
    req.TemplateVersion.clear();
    req.SnapshotID = snap->ID;
  }

  skelvaneapi::Operation op;
  // The fingerprint is taken from the request in its final form, after the snapshot has replaced
  // the template; req must not change after this.
  if (sv::Error e = mutate(
          a, ctx, createFingerprint(req), name, noWait,
          [&](skelvaneapi::Client& c, const std::string& key) {
            return c.CreateMachine(ctx, key, req);
          },
          &op)) {
    return e;
  }
  // The operation is only accepted at this point, so there is no finished machine to print or to
  // compare the user with.
  if (noWait) return {};
  auto m = printMachineAfter(a, ctx, op);
  if (!m) return m.error();
  // Compares the user asked for and the local one with the machine as created; an empty note
  // prints nothing.
  if (std::string note = guestUserNote(who.requested, who.local, *m); !note.empty()) {
    printSafe(a.err(), "{}\n", note);
  }
  return {};
}

}  // namespace skelvane
