/*
 * Asks for new disk sizes for one sandbox and reports whether that changed anything. The flags
 * write straight into the update request, so it is complete once oneArg has parsed the arguments.
 * The machine as resolved is kept to compare with the one the update returns.
 */
#include "cmd/skelvane/admin/admin_help.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {
namespace {

sv::Error resize(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("resize");
  skelvaneapi::UpdateMachineRequest req;
  fs.intVar(&req.RootDiskGiB, "root-gib", 0, "new root disk size in GiB");
  fs.intVar(&req.DiskGiB, "disk-gib", 0, "new /data disk size in GiB");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  // 0 stands for a flag not given, so at least one size must differ from 0.
  if (req.RootDiskGiB == 0 && req.DiskGiB == 0) {
    return usagef("resize: give --root-gib and/or --disk-gib");
  }
  auto before = resolve(a, ctx, *ref);
  if (!before) return before.error();
  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  auto after = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.UpdateMachine(ctx, *key, before->ID, req); });
  if (!after) return after.error();
  writeMachineTable(a.out(), {*after}, a.now());
  // Compares what the service reported before and after, not the flags: asking for 20 GiB on a 20
  // GiB disk lands here.
  if (after->Spec.RootDiskGiB == before->Spec.RootDiskGiB &&
      after->Spec.DiskGiB == before->Spec.DiskGiB) {
    a.err() << "Nothing changed: the sandbox already has these disk sizes.\n";
  } else {
    a.err() << "Disks grow at the sandbox's next start.\n";
  }
  return {};
}

}  // namespace

sv::Error cmdResize(app& a, const sv::Context& ctx, const std::string&,
                    const std::vector<std::string>& args) {
  // The result passes through withHelp, which has the admin help at hand for wrong use.
  return withHelp(resize(a, ctx, args), adminHelp());
}

}  // namespace skelvane
