#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/ssh/ssh.h"

namespace skelvane {

sv::Error cmdSSHCert(app& a, const sv::Context& ctx, const std::string&,
                     const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ssh-cert");
  int64_t ttl = 0;
  fs.intVar(&ttl, "ttl", 0, "certificate lifetime in seconds (default: server default)");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();
  if (sv::Error e = requireRunning(*m, *ref)) return e;
  auto cert = ensureCert(a, ctx, m->ID, true, ttl);
  if (!cert) return cert.error();
  printSafe(a.out(), "{} (expires {})\n", sshPathsOf(a).cert(cert->MachineID),
            localRFC3339(cert->ExpiresAt));
  return {};
}

}  // namespace skelvane
