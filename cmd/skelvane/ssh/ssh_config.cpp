#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/ssh/ssh.h"

namespace skelvane {

sv::Error cmdSSHConfig(app& a, const sv::Context& ctx, const std::string&,
                       const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ssh-config");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();
  // No running check: the service's answer for the sandbox decides.
  auto info =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ConnectionInfo(ctx, m->ID); });
  if (!info) return info.error();
  const sshPaths p = sshPathsOf(a);
  const stateLock lock = lockState(a, ctx);
  if (auto pub = ensureKey(p.dir, lock); !pub) return sv::Error::wrap("ssh key", pub.error());
  {
    auto held = lock();
    if (!held) return held.error();
    if (sv::Error e =
            updateKnownHosts(p.knownHosts(), info->Host, info->Port, info->HostTrust.PublicKey)) {
      return e;
    }
  }
  // The block is worth printing without a certificate: ssh-cert can fetch one later.
  auto cert = ensureCert(a, ctx, m->ID, false, 0);
  const std::string note =
      cert ? fmt::format("# Certificate expires {}.\n", localRFC3339(cert->ExpiresAt))
           : fmt::format("# No certificate yet ({}).\n", cert.error().message());
  printSafe(a.out(), "# skelvane sandbox {}\n{}", m->Name, note);
  printSafe(a.out(), "# The certificate is short-lived; refresh it with: skelvane ssh-cert {}\n",
            m->Name);
  printSafe(a.out(), "{}",
            sshConfigBlock(p, m->Name, m->ID, info->Host, info->Port, info->Username));
  return {};
}

}  // namespace skelvane
