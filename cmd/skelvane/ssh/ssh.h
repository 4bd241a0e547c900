// The SSH side of the program: the user's key pair, the certificates the service signs for it,
// the known-hosts file that trusts each sandbox's host authority, and the commands that hand
// the terminal to the system's ssh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/duration.h"
#include "internal/error.h"
#include "internal/private_files.h"
#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/access.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// The files of the SSH directory, the "ssh" folder of the state directory.
struct sshPaths {
  std::string dir;

  std::string key() const { return dir + "/id_ed25519"; }
  std::string pub() const { return dir + "/id_ed25519.pub"; }
  std::string cert(const std::string& machineID) const {
    return dir + "/" + machineID + "-cert.pub";
  }
  std::string certMeta(const std::string& machineID) const {
    return dir + "/" + machineID + "-cert.json";
  }
  std::string knownHosts() const { return dir + "/known_hosts"; }
};

sshPaths sshPathsOf(const app& a);

// What is kept beside a cached certificate.
struct certMeta {
  std::string ConnectionID{};
  std::string MachineID{};
  std::string Host{};
  int64_t Port = 0;  // 0 means 22
  std::string Username{};
  sv::Time ExpiresAt{};
  std::string PublicKey{};  // key body of the key it was issued for
  skelvaneapi::HostTrust HostTrust{};
};

// An Ed25519 key pair as raw bytes: the 32-byte seed and the 32-byte public key.
struct ed25519Key {
  std::string seed;
  std::string pub;
};

// The first two blank-separated fields (type and base64 blob) of an OpenSSH key or
// certificate text; a text with fewer fields as it is.
std::string keyBody(std::string_view text);
// The SSH wire string of s: a 4-byte big-endian length, then s.
std::string sshWire(std::string_view s);
// "ssh-ed25519" and the public key as SSH wire strings, 51 bytes.
std::string ed25519PublicBlob(std::string_view pub);
// "ssh-ed25519 <base64 blob>", then a blank and the comment unless it is empty.
std::string authorizedKey(std::string_view pub, std::string_view comment);
// The comment of a new key: "skelvane@<host name>", or "skelvane" without a host name.
std::string keyComment();

// The unencrypted OpenSSH private-key file of k, PEM-armoured. check is the private section's
// check integer, written twice.
std::string opensshPrivateKeyFile(const ed25519Key& k, std::string_view comment, uint32_t check);
// The same with a check integer from the secure random source.
sv::Result<std::string> marshalOpenSSHEd25519(const ed25519Key& k, std::string_view comment);
// A new key pair from the secure random source.
sv::Result<ed25519Key> newEd25519Key();

// The grammar of the service's words before they reach ssh, mosh, a config block, known_hosts
// or a line the user pastes.
// A DNS name, an IPv4 literal or a bracketless IPv6 literal, at most 253 bytes.
bool validSSHHost(std::string_view host);
// A POSIX-style login: letters, digits, '_', '.' and '-', not starting with '-', at most 64
// bytes.
bool validSSHUser(std::string_view user);
// 1 to 65535, or 0, which stands for 22.
bool validSSHPort(int64_t port);
// One line: an OpenSSH key type (with certificate, a certificate type) this program knows,
// one blank, base64 that decodes, and optionally a blank and a comment.
bool validSSHKey(std::string_view text, bool certificate);
// Letters, digits, '_', '.' and '-' only: safe as a file name part and as a Host alias.
bool validSSHWord(std::string_view word);
// No control character of any kind, line feed and tab included.
bool validPasteLine(std::string_view line);
// Sandbox IDs become file names in the SSH directory and Host aliases; one that could point
// elsewhere or match other hosts is refused rather than followed.
sv::Error checkMachineID(const std::string& id);
// "server returned an invalid connection (FIELD)", FIELD the answer's key.
sv::Error invalidConnection(std::string_view field);
// Nothing when the endpoint's host, port, user (the sandbox ID when the service gave none) and
// host authority all keep to the grammar; else invalidConnection of the first that does not.
sv::Error checkEndpoint(const std::string& host, int64_t port, const std::string& user,
                        const std::string& hostAuthority);

// Holds the state directory's lock for as long as it lives.
using stateLock = std::function<sv::Result<sv::FileLock>()>;
// The public key line of the pair in dir, making the pair first when either file is missing.
// A new pair is made under lock, so that two runs at once cannot leave a private key and a
// public key of different pairs.
sv::Result<std::string> ensureKey(const std::string& dir, const stateLock& lock);

// "[host]:port", or the bare host for port 0 or 22.
std::string knownHostsPattern(const std::string& host, int64_t port);
// "@cert-authority <pattern> <key body of caKey>".
std::string knownHostsLine(const std::string& host, int64_t port, const std::string& caKey);
// Rewrites the known-hosts file so that its one @cert-authority line for the host pattern is
// the new one; every other line is kept. Read-modify-write: callers hold the state lock.
sv::Error updateKnownHosts(const std::string& path, const std::string& host, int64_t port,
                           const std::string& caKey);

// The cached certificate record of the sandbox when it may be used: for this public key, with
// its certificate file present and more than five minutes left at now.
std::optional<certMeta> cachedCert(const sshPaths& p, const std::string& machineID,
                                   const std::string& publicKey, const sv::Time& now);

// A usable certificate for the sandbox: the cached one unless force is set or it is about to
// expire, else a new one for ttlSeconds (0: the service's default). Its files and the
// known-hosts line are in place when it returns.
sv::Result<certMeta> ensureCert(app& a, const sv::Context& ctx, const std::string& machineID,
                                bool force, int64_t ttlSeconds);

// The state directory's lock, waited for as every command waits for it.
stateLock lockState(app& a, const sv::Context& ctx);

// Nothing when the sandbox can take a connection: it runs, or it paused itself for being idle
// and wakes on connection. Else the error that tells ref's user to start it.
sv::Error requireRunning(const skelvaneapi::Machine& m, const std::string& ref);

// The sandbox reference and what follows it for the remote side.
struct sshTargetArgs {
  std::string ref;
  std::vector<std::string> extra;
};
// The first argument is the sandbox, the rest go to ssh; one "--" right after the sandbox is
// dropped.
sv::Result<sshTargetArgs> sshTarget(const std::vector<std::string>& args);

// name found in the directories of PATH (from the app's environment).
sv::Result<std::string> lookPath(app& a, const std::string& name);
// The ssh program: the app's own choice, /usr/bin/ssh, or ssh in PATH.
sv::Result<std::string> findSSH(app& a);
// A path for an ssh option value: in double quotes when it holds a blank, a tab or a single
// quote, else as it is.
std::string sshConfigArg(const std::string& path);
// The ssh program and its options for the certificate's sandbox: its own key and certificate
// only, and strict host checking against the sandbox's host authority.
std::vector<std::string> sshOptionWords(const std::string& sshPath, const sshPaths& p,
                                        const certMeta& m);
// The whole ssh command line, program first: the options, the user as "-l USER", the host and
// extra.
std::vector<std::string> buildSSHArgs(const std::string& sshPath, const sshPaths& p,
                                      const certMeta& m, const std::vector<std::string>& extra);
// The ~/.ssh/config block that reaches the sandbox with the same files.
std::string sshConfigBlock(const sshPaths& p, const std::string& name, const std::string& id,
                           const std::string& host, int64_t port, const std::string& user);

// Hands the terminal to path with argv (argv[0] first): the process becomes that program, so
// its exit status and terminal signals are the program's own. Returns only when it could not
// be started.
sv::Error execSSH(const std::string& path, const std::vector<std::string>& argv);
// execSSH through the app's hook, which tests replace.
sv::Error handOver(app& a, const std::string& path, const std::vector<std::string>& argv);

sv::Error cmdSSH(app& a, const sv::Context& ctx, const std::string& word,
                 const std::vector<std::string>& args);
sv::Error cmdSSHCert(app& a, const sv::Context& ctx, const std::string& word,
                     const std::vector<std::string>& args);
sv::Error cmdSSHConfig(app& a, const sv::Context& ctx, const std::string& word,
                       const std::vector<std::string>& args);

// "7d" as seven days; anything else as a duration such as "90m" or "1.5h".
sv::Result<sv::Duration> parseDays(std::string_view text);
// word as one shell word: as it is when it is made of safe characters only, else in single
// quotes.
std::string shellQuote(std::string_view word);
// The mosh program: the app's own choice, or mosh in PATH.
sv::Result<std::string> findMosh(app& a);
// The mosh command line: mosh starts its server through the same ssh command line as the ssh
// command, with its key, certificate and host checks.
std::vector<std::string> buildMoshArgs(const std::string& moshPath, const std::string& sshPath,
                                       const sshPaths& p, const certMeta& m,
                                       const std::vector<std::string>& extra);

sv::Error cmdSSHToken(app& a, const sv::Context& ctx, const std::string& word,
                      const std::vector<std::string>& args);
sv::Error cmdMosh(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);

}  // namespace skelvane

template <>
struct sv::json::Fields<skelvane::certMeta> {
  using T = skelvane::certMeta;
  static constexpr auto list =
      std::make_tuple(field("connectionId", &T::ConnectionID), field("machineId", &T::MachineID),
                      field("host", &T::Host), field("port", &T::Port),
                      field("username", &T::Username), field("expiresAt", &T::ExpiresAt),
                      field("publicKey", &T::PublicKey), field("hostTrust", &T::HostTrust));
};
