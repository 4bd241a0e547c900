#include <fmt/format.h>

#include <string>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "internal/quote.h"
#include "internal/terminal_text.h"

namespace skelvane {
sv::Error cmdSSHConfig(app& a, const sv::Context& ctx, const std::string&,
                       const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ssh-config");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();
  if (sv::Error e = checkMachineID(m->ID)) return e;
  // No running check: the service's answer for the sandbox decides.
  auto info =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ConnectionInfo(ctx, m->ID); });
  if (!info) return info.error();
  const std::string user = info->Username.empty() ? m->ID : info->Username;
  if (sv::Error e = checkEndpoint(info->Host, info->Port, user, info->HostTrust.PublicKey)) {
    return e;
  }
  // A name with blanks or patterns in it would make the Host line match other hosts.
  std::string name = m->Name;
  if (!name.empty() && !validSSHWord(name)) {
    printSafe(a.err(), "Note: the name {} cannot be an ssh Host alias; the block uses the ID {}.\n",
              sv::quote(name), m->ID);
    name = m->ID;
  }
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
           // A line feed in the error would start a directive of the service's choosing.
           : fmt::format("# No certificate yet ({}).\n", sv::cellSafe(cert.error().message()));
  printSafe(a.out(), "# skelvane sandbox {}\n{}", name, note);
  printSafe(a.out(), "# The certificate is short-lived; refresh it with: skelvane ssh-cert {}\n",
            name);
  printSafe(a.out(), "{}", sshConfigBlock(p, name, m->ID, info->Host, info->Port, user));
  return {};
}

}  // namespace skelvane
