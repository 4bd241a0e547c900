// SSH access to sandboxes: the devserver's user and host certificate authorities, its own
// sshd, the account sessions run as, and the list of principals sshd lets in.
//
// How a login is let in: sshd trusts only certificates of the user CA (TrustedUserCAKeys,
// AuthorizedKeysFile none), and of those only the principals listed in a file the devserver
// keeps (AuthorizedPrincipalsFile). Each sandbox that got a certificate has the principal
// "sandbox-ID" there while it runs, and each live token "token-ID" while its sandbox runs;
// the line forces a command that starts the session in the sandbox's home. The list is
// brought up to date after every change of the state, and sessions whose principal leaves
// it (the sandbox stopped, the token was revoked) are ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/access/ssh/records.h"
#include "devserver/access/ssh/sessions.h"
#include "devserver/access/ssh/ssh_ca.h"
#include "devserver/access/ssh/sshd_process.h"
#include "devserver/machines/records.h"
#include "internal/error.h"

namespace devserver {

struct State;
class SandboxFiles;

struct SshOptions {
  std::filesystem::path dataDir;
  std::string sshdPath = kDefaultSshd;  // empty: start no sshd
  std::string user;                     // --ssh-user; empty: the default
};

class SshAccess {
 public:
  // Makes the CAs and the host key, picks the login account and starts sshd when it is
  // installed. notice is set to what the user should know on start (e.g. that logins will
  // not work without sshd).
  static sv::Result<std::unique_ptr<SshAccess>> start(const SshOptions& opts, std::string& notice);
  ~SshAccess();

  static constexpr const char* kHost = "127.0.0.1";
  int port() const;
  const std::string& loginUser() const { return account_.name; }
  bool loginsWork() const { return sshd_ != nullptr; }
  HostTrustRecord hostTrust() const;
  std::vector<std::string> capabilities() const;
  const std::string& hostKeyFingerprint() const { return hostFingerprint_; }
  bool moshServer() const { return mosh_; }

  static std::string sandboxPrincipal(const std::string& machineId) {
    return "sandbox-" + machineId;
  }
  static std::string tokenPrincipal(const std::string& tokenId) { return "token-" + tokenId; }

  // A user certificate of the user CA for req (its type and extensions are set here).
  sv::Result<std::string> signUserCertificate(CertRequest req) const;
  // Gives m its files when it has none yet and hands its directory to the login account.
  sv::Error prepareSandbox(const MachineRecord& m, const SandboxFiles& files) const;
  // The same for another owner (as root only; otherwise the files stay the devserver's).
  sv::Error prepareSandbox(const MachineRecord& m, const SandboxFiles& files,
                           const LoginAccount& owner) const;
  // The account commands of sandboxes run as: none when the devserver is not root (they run
  // as its own account); as root the login account, made on first use when sshd did not
  // need it yet. Never root. Any thread.
  sv::Result<std::optional<LoginAccount>> commandAccount();
  // Where a sandbox's user starts: its home under the sandbox's directory, or the directory
  // itself when the guest user is not a valid name.
  std::filesystem::path homeOf(const MachineRecord& m) const;
  // Where a token's files go.
  std::filesystem::path tokenDir(const std::string& secret) const;

  // The sessions sshd serves; none without sshd. Any thread.
  std::vector<SshSession> sessions() const;
  // Ends the session with this ID; false when there is none.
  bool closeSession(std::string_view id) const;

  // Brings the principals sshd lets in up to date with st, ending the sessions of those that
  // leave. Called with the store's lock held at the end of every section: it settles there
  // what sshd should let in, and when that changed, answers the writing and the ending of
  // sessions, to run once the lock is let go; else nothing.
  std::function<void()> sync(const State& st);

 private:
  // Principal -> the home its sessions start in: all that its line says.
  using Grants = std::map<std::string, std::filesystem::path>;

  SshAccess() = default;
  std::string principalLine(const std::string& principal, const std::filesystem::path& home) const;
  // Writes the principals of generation gen, unless a later generation's are there already.
  void writePrincipals(uint64_t gen, const Grants& grants);

  std::filesystem::path dataDir_;
  std::filesystem::path sshdDir_;
  LoginAccount account_;
  std::string askedUser_;  // --ssh-user
  std::mutex commandMu_;
  std::optional<LoginAccount> commandAccount_;
  std::optional<Ed25519Key> userCa_;
  std::string hostCaLine_;
  std::string hostFingerprint_;
  bool mosh_ = false;
  std::optional<ReservedPort> reserved_;  // the port named while no sshd runs
  std::unique_ptr<SshdProcess> sshd_;
  // What sync last settled and its generation; under the store's lock.
  Grants grants_;
  uint64_t generation_ = 0;
  std::atomic<bool> rewrite_{false};  // a write failed: the next sync writes again
  // The writing, one generation at a time and never an older after a newer.
  std::mutex writeMu_;
  uint64_t written_ = 0;                      // under writeMu_
  std::map<std::string, std::string> lines_;  // principal -> its line, as written; under writeMu_
};

}  // namespace devserver
