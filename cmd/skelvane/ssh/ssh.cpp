#include "cmd/skelvane/ssh/ssh.h"

#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"

namespace skelvane {

sv::Error cmdSSH(app& a, const sv::Context& ctx, const std::string&,
                 const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ssh");
  int64_t ttl = 0;
  fs.intVar(&ttl, "ttl", 0, "certificate lifetime in seconds (default: server default)");
  // Flags stop at the sandbox: everything after it belongs to ssh, flags included.
  if (sv::Error e = parseFlags(fs, args)) return e;
  auto target = sshTarget(fs.args());
  if (!target) return target.error();
  auto m = resolve(a, ctx, target->ref);
  if (!m) return m.error();
  if (sv::Error e = requireRunning(*m, target->ref)) return e;
  // A sandbox that paused itself may have lost its endpoint: ask for a fresh certificate.
  auto cert = ensureCert(a, ctx, m->ID, m->AutoSuspendedAt.has_value(), ttl);
  if (!cert) return cert.error();
  auto ssh = findSSH(a);
  if (!ssh) return sv::Error::wrap("ssh not found", ssh.error());
  return handOver(a, *ssh, buildSSHArgs(*ssh, sshPathsOf(a), *cert, target->extra));
}

}  // namespace skelvane
