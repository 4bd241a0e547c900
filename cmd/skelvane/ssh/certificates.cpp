// Certificates for the user's key, cached per sandbox, and the known-hosts lines that let ssh
// check each sandbox's host key strictly without asking the user.
#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/skelvane/core/json_file.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "internal/private_files.h"
#include "internal/read_file.h"
#include "internal/text.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvane {
namespace {

// A certificate this close to its end is not worth starting a session with.
constexpr int64_t kMinCertLifeSeconds = 300;

// Our own file, but one line per sandbox endpoint ever reached, so allow it room.
constexpr size_t kMaxKnownHostsSize = 16 << 20;

}  // namespace

sshPaths sshPathsOf(const app& a) {
  return {a.configDir + "/ssh"};
}

stateLock lockState(app& a, const sv::Context& ctx) {
  return [&a, &ctx] { return sv::lockFile(a.configDir + "/.lock", {ctx, a.lockNotice()}); };
}

std::string knownHostsPattern(const std::string& host, int64_t port) {
  if (port == 0 || port == 22) return host;
  return fmt::format("[{}]:{}", host, port);
}

std::string knownHostsLine(const std::string& host, int64_t port, const std::string& caKey) {
  return "@cert-authority " + knownHostsPattern(host, port) + " " + keyBody(caKey);
}

sv::Error updateKnownHosts(const std::string& path, const std::string& host, int64_t port,
                           const std::string& caKey) {
  auto old = sv::readFileIfExists(path, {.limit = kMaxKnownHostsSize});
  if (!old) return old.error();
  // keyBody joins a line's first two fields with one blank, however they were spaced.
  const std::string replaced = "@cert-authority " + knownHostsPattern(host, port);
  std::string out;
  const std::string content = old->value_or("");
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = sv::trimSpace(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || keyBody(line) == replaced) continue;
    out.append(line);
    out += '\n';
  }
  out += knownHostsLine(host, port, caKey) + "\n";
  return sv::writeFileAtomic(path, out, 0600);
}

std::optional<certMeta> cachedCert(const sshPaths& p, const std::string& machineID,
                                   const std::string& publicKey, const sv::Time& now) {
  auto rec = readJSONFile<certMeta>(p.certMeta(machineID));
  if (!rec || !rec->has_value()) return std::nullopt;
  if (access(p.cert(machineID).c_str(), F_OK) != 0) return std::nullopt;
  const certMeta& m = **rec;
  // A record written by an older run, or edited since, is held to today's grammar as well.
  if (m.MachineID != machineID ||
      checkEndpoint(m.Host, m.Port, m.Username, m.HostTrust.PublicKey)) {
    return std::nullopt;
  }
  if (keyBody(m.PublicKey) != keyBody(publicKey)) return std::nullopt;
  if (m.ExpiresAt <= sv::Time::unix(now.sec + kMinCertLifeSeconds, now.nsec)) return std::nullopt;
  return m;
}

sv::Result<certMeta> ensureCert(app& a, const sv::Context& ctx, const std::string& machineID,
                                bool force, int64_t ttlSeconds) {
  if (sv::Error e = checkMachineID(machineID)) return e;
  const sshPaths p = sshPathsOf(a);
  const stateLock lock = lockState(a, ctx);
  auto pub = ensureKey(p.dir, lock);
  if (!pub) return sv::Error::wrap("ssh key", pub.error());

  if (!force) {
    if (auto hit = cachedCert(p, machineID, *pub, a.now())) {
      // Repairs a known-hosts file that was deleted or edited since.
      auto held = lock();
      if (!held) return held.error();
      if (sv::Error e =
              updateKnownHosts(p.knownHosts(), hit->Host, hit->Port, hit->HostTrust.PublicKey)) {
        return e;
      }
      return *hit;
    }
  }

  // One key for the request, the same when the call is repeated after a token refresh.
  auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  const skelvaneapi::CreateConnectionRequest req{.PublicKey = keyBody(*pub),
                                                 .TTLSeconds = ttlSeconds};
  auto conn = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.CreateConnection(ctx, *key, machineID, req); });
  if (!conn) return conn.error();
  if (conn->Certificate.empty() || conn->Host.empty() || conn->HostTrust.PublicKey.empty()) {
    return sv::Error::make(
        "server returned an incomplete connection (missing certificate, host or host trust)");
  }
  const std::string user = conn->Username.empty() ? machineID : conn->Username;
  if (sv::Error e = checkEndpoint(conn->Host, conn->Port, user, conn->HostTrust.PublicKey)) {
    return e;
  }
  const std::string_view certificate = sv::trimSpace(conn->Certificate);
  if (!validSSHKey(certificate, true)) return invalidConnection("certificate");
  const certMeta m{
      .ConnectionID = conn->ID,
      .MachineID = machineID,
      .Host = conn->Host,
      .Port = conn->Port,
      .Username = user,
      .ExpiresAt = conn->ExpiresAt,
      .PublicKey = keyBody(*pub),
      .HostTrust = conn->HostTrust,
  };

  // The lock is taken only now: a token refresh inside the call above takes it too.
  auto held = lock();
  if (!held) return held.error();
  if (sv::Error e = sv::writeFileAtomic(p.cert(machineID), std::string(certificate) + "\n", 0600)) {
    return e;
  }
  if (sv::Error e = writeJSONFile(p.certMeta(machineID), m)) return e;
  if (sv::Error e = updateKnownHosts(p.knownHosts(), m.Host, m.Port, m.HostTrust.PublicKey)) {
    return e;
  }
  return m;
}

}  // namespace skelvane
