/*
 * Runs the sshd through which users log in to sandboxes, and decides who may. Starting makes fresh
 * CAs and a host key, writes sshd's files and launches it, or merely holds a port when sshd cannot
 * run. Route handlers then prepare a sandbox's files and have user certificates signed. A
 * certificate alone does not admit anyone: its principal must also be in the principals file. sync
 * works out that set from the state and returns the writing as a function; writePrincipals
 * replaces the file, then ends the sessions of principals that dropped out.
 */
#include "devserver/access/ssh/ssh_access.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "devserver/access/ssh/tokens.h"
#include "devserver/core/store.h"
#include "devserver/machines/disks.h"
#include "internal/private_files.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;

// Used both in the host certificate and in hostTrust, so the names clients are told to trust are
// the names that were signed.
const std::vector<std::string> kHostPrincipals = {SshAccess::kHost, "localhost"};

// A path in sshd_config, quoted so that blanks stay inside it.
std::string configPath(const fs::path& p) {
  return fmt::format("\"{}\"", p.string());
}

// Lets others pass through dir (but not list it), so that the login account reaches the
// sandbox directories and the principals file below it.
sv::Error allowPassage(const fs::path& dir) {
  // Only the execute bits for group and others are added, the rest stays: 0700 becomes 0711.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec)
    fs::permissions(dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
  if (ec) return sv::Error::make(fmt::format("{}: {}", dir.string(), ec.message()));
  return {};
}

// Replaces path whole, keeping its directory's permissions as they are (writeFileAtomic would
// make the directory owner-only, and the login account reads the principals file).
sv::Error replaceFile(const fs::path& path, const std::string& text, mode_t mode) {
  // The temporary file sits in the same directory so that rename can swap it in as one step; sshd
  // reads either the old text or the new, not a part.
  fs::path tmp = path;
  tmp += ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sv::Error::make(fmt::format("{}: {}", tmp.string(), std::strerror(errno)));
  // The mode given to open is cut by the umask and ignored for a leftover file: under umask 077,
  // 0644 would end up as 0600 and the login account could not read it.
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again, and a short one continues where it stopped: if 60 of
    // 100 bytes went out, the next call starts at 60 with 40 left. A write of 0 bytes counts as
    // failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Saved now, because close and unlink may overwrite errno before the message is built.
  int e = errno;
  // close can report a write error that came late, so it too stops the rename; an earlier error is
  // kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return {};
  // ok is still true here only when rename was what failed.
  if (ok) e = errno;
  unlink(tmp.c_str());
  return sv::Error::make(fmt::format("{}: {}", path.string(), std::strerror(e)));
}

// lchown changes a symbolic link itself, not what it points to, and the iterator by default does
// not descend into linked directories. It stops at the first failure, leaving the entries already
// visited with the new owner.
sv::Error chownTree(const fs::path& dir, uid_t uid, gid_t gid) {
  if (lchown(dir.c_str(), uid, gid) != 0)
    return sv::Error::make(fmt::format("chown {}: {}", dir.string(), std::strerror(errno)));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (lchown(it->path().c_str(), uid, gid) != 0)
      return sv::Error::make(
          fmt::format("chown {}: {}", it->path().string(), std::strerror(errno)));
  // An error from the iterator ends the loop without a return, so it is reported here.
  if (ec) return sv::Error::make(fmt::format("{}: {}", dir.string(), ec.message()));
  return {};
}

// Login takes a certificate from the user CA whose principal the principals file lists; plain keys
// and passwords are off. sshd reads that file at each login, so replacing it needs no restart. The
// text names no port: port() asks the running process.
std::string sshdConfig(const fs::path& dir, const std::string& user) {
  return fmt::format(
      "HostKey {}\n"
      "HostCertificate {}\n"
      "TrustedUserCAKeys {}\n"
      "AuthorizedPrincipalsFile {}\n"
      "AuthorizedKeysFile none\n"
      "AuthenticationMethods publickey\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "HostbasedAuthentication no\n"
      "UsePAM no\n"
      "PermitRootLogin no\n"
      "AllowUsers {}\n"
      // The files live in the devserver's data directory, which need not pass sshd's checks.
      "StrictModes no\n"
      "PidFile none\n"
      "UseDNS no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "X11Forwarding no\n"
      "AllowTcpForwarding no\n"
      "AllowAgentForwarding no\n"
      "AllowStreamLocalForwarding no\n"
      "PermitTunnel no\n"
      "PermitUserEnvironment no\n"
      "PermitUserRC no\n"
      // Sessions learn the certificate they logged in with, which names its grant.
      "ExposeAuthInfo yes\n"
      "LogLevel VERBOSE\n",
      configPath(dir / "host_ed25519"), configPath(dir / "host_ed25519-cert.pub"),
      configPath(dir / "user_ca.pub"), configPath(dir / "principals"), user);
}

}  // namespace

// Has three outcomes: an error when keys, files or the account fail; a working sshd; or, when sshd
// is missing or does not start, an object that only holds a port, with notice saying why.
sv::Result<std::unique_ptr<SshAccess>> SshAccess::start(const SshOptions& opts,
                                                        std::string& notice) {
  std::unique_ptr<SshAccess> a(new SshAccess());
  a->dataDir_ = opts.dataDir;
  a->askedUser_ = opts.user;
  a->sshdDir_ = opts.dataDir / "sshd";
  const fs::path caDir = opts.dataDir / "ssh-ca";
  for (const auto& dir : {caDir, opts.dataDir / "ssh-tokens"})
    if (auto err = sv::ensurePrivateDir(dir.string())) return err;

  // New at each start, so certificates signed before a restart no longer match the CA that sshd
  // trusts.
  auto userCa = Ed25519Key::generate();
  auto hostCa = Ed25519Key::generate();
  auto hostKey = Ed25519Key::generate();
  if (!userCa) return userCa.error();
  if (!hostCa) return hostCa.error();
  if (!hostKey) return hostKey.error();
  // The user CA stays in memory because it signs for as long as the server runs. The host CA signs
  // once, below, so only its public line is kept.
  a->userCa_ = *userCa;
  a->hostCaLine_ = hostCa->publicLine();
  a->hostFingerprint_ = sshFingerprint(hostKey->blob());
  CertRequest host;
  host.type = CertType::Host;
  host.key = hostKey->publicKey();
  host.serial = 1;
  host.keyId = "skelvane-devserver host";
  host.principals = kHostPrincipals;
  auto hostCert = signCertificate(*hostCa, host);
  if (!hostCert) return hostCert.error();
  auto userCaFile = userCa->privateKeyFile("skelvane-devserver user CA");
  auto hostCaFile = hostCa->privateKeyFile("skelvane-devserver host CA");
  auto hostKeyFile = hostKey->privateKeyFile("skelvane-devserver host key");
  for (const auto* f : {&userCaFile, &hostCaFile, &hostKeyFile})
    if (!*f) return f->error();
  // Private keys are 0600, public parts 0644. The user CA's public line is written twice;
  // sshdConfig names the copy in sshd's own directory.
  const std::tuple<fs::path, std::string, mode_t> files[] = {
      {caDir / "user_ca", *userCaFile, 0600},
      {caDir / "user_ca.pub", userCa->publicLine("skelvane-devserver user CA") + "\n", 0644},
      {caDir / "host_ca", *hostCaFile, 0600},
      {caDir / "host_ca.pub", hostCa->publicLine("skelvane-devserver host CA") + "\n", 0644},
      {a->sshdDir_ / "host_ed25519", *hostKeyFile, 0600},
      {a->sshdDir_ / "host_ed25519-cert.pub", *hostCert + "\n", 0644},
      {a->sshdDir_ / "user_ca.pub", userCa->publicLine("skelvane-devserver user CA") + "\n", 0644},
  };
  for (const auto& [path, text, mode] : files)
    if (auto err = sv::writeFileAtomic(path.string(), text, mode)) return err;
  // Starts empty, so nobody can log in until sync has supplied the first principals. It follows
  // the loop above because replaceFile does not create the directory.
  if (auto err = replaceFile(a->sshdDir_ / "principals", "", 0644)) return err;
  // Must come after writeFileAtomic, which makes the directory owner-only and would take the added
  // bits away again.
  if (auto err = allowPassage(a->sshdDir_)) return err;
  std::error_code ec;
  a->mosh_ = fs::exists("/usr/bin/mosh-server", ec);

  // Holds a real port so that port() has a number to give. The account may be known already, when
  // sshd itself failed to start; otherwise root only gets a name, without a lookup, and other
  // users get their own account. It moves a out, so callers must return its result at once.
  auto withoutSshd = [&](std::string why) -> sv::Result<std::unique_ptr<SshAccess>> {
    auto reserved = ReservedPort::bind();
    if (!reserved) return reserved.error();
    a->reserved_.emplace(std::move(*reserved));
    if (a->account_.name.empty()) {
      if (geteuid() == 0)
        a->account_.name = opts.user.empty() ? kDefaultSandboxAccount : opts.user;
      else if (auto own = loginAccount(""))
        a->account_ = *own;
    }
    notice = fmt::format(
        "{}: SSH logins will not work; the access endpoints still answer, naming 127.0.0.1:{}", why,
        a->reserved_->port());
    return std::move(a);
  };
  if (opts.sshdPath.empty()) return withoutSshd("no sshd (--sshd none)");
  if (access(opts.sshdPath.c_str(), X_OK) != 0)
    return withoutSshd(fmt::format("no sshd at {} (install openssh-server)", opts.sshdPath));

  // Unlike a missing sshd, an account that cannot be had stops the start.
  auto account = loginAccount(opts.user);
  if (!account) return account.error();
  a->account_ = *account;
  if (account->locked)
    notice = fmt::format(
        "the account {} is locked (its password starts with \"!\"), and sshd refuses it without "
        "PAM: SSH logins will fail until it is unlocked, e.g. with usermod -p '*' {}",
        account->name, account->name);
  if (geteuid() == 0) {
    // sshd keeps its unprivileged pre-authentication child here; the system's own sshd
    // service makes it on start, which a machine that never ran it has not done.
    fs::create_directories("/run/sshd", ec);
    // As root, the login account is another user and needs passage through both directories to
    // reach a sandbox's home.
    for (const auto& dir : {opts.dataDir, opts.dataDir / "machines"})
      if (auto err = allowPassage(dir)) return err;
  }
  // The files named in the configuration, the principals file among them, must be in place by now.
  auto sshd =
      SshdProcess::start(opts.sshdPath, a->sshdDir_ / "sshd_config",
                         sshdConfig(a->sshdDir_, a->account_.name), a->sshdDir_ / "sshd.log");
  if (!sshd) return withoutSshd(sshd.error().message());
  a->sshd_ = std::move(*sshd);
  return a;
}

SshAccess::~SshAccess() = default;

// A successful start sets either sshd_ or reserved_, so one of them is there to ask.
int SshAccess::port() const {
  return sshd_ ? sshd_->port() : reserved_->port();
}

HostTrustRecord SshAccess::hostTrust() const {
  return {"ssh-cert-authority", hostCaLine_, kHostPrincipals};
}

// Empty when logins do not work. mosh is named only beside ssh, because it starts its server
// through an SSH login.
std::vector<std::string> SshAccess::capabilities() const {
  if (!loginsWork()) return {};
  std::vector<std::string> caps = {"ssh", "ssh-token"};
  if (mosh_) caps.push_back("mosh");
  return caps;
}

// Takes the request by value and overwrites type, extensions and critical options, so a caller
// cannot widen them. Without permit-pty sshd would refuse a terminal, and source-address makes it
// refuse the certificate from anywhere but loopback.
sv::Result<std::string> SshAccess::signUserCertificate(CertRequest req) const {
  req.type = CertType::User;
  // Forwarding is off in sshd anyway; the certificate says the same, and works from here only.
  req.extensions = {"permit-pty"};
  req.criticalOptions = {{"source-address", "127.0.0.1/32,::1/128"}};
  return signCertificate(*userCa_, req);
}

// The guest user becomes part of a path, so it is used only when validGuestUser accepts it: "ann"
// gives machines/ID/data/home/ann, a rejected name the machine's directory itself.
fs::path SshAccess::homeOf(const MachineRecord& m) const {
  fs::path dir = dataDir_ / "machines" / m.id;
  return validGuestUser(m.guestUser) ? dir / "data" / "home" / m.guestUser : dir;
}

sv::Error SshAccess::prepareSandbox(const MachineRecord& m, const SandboxFiles& files) const {
  return prepareSandbox(m, files, account_);
}

// The result is empty when the server is not root and so cannot switch accounts. The account is
// settled once under the mutex; a failure is not stored, so the next call tries again.
sv::Result<std::optional<LoginAccount>> SshAccess::commandAccount() {
  if (geteuid() != 0) return std::optional<LoginAccount>();
  std::lock_guard lock(commandMu_);
  if (!commandAccount_) {
    // With sshd running the account is known already; without, it is made now.
    if (sshd_) {
      commandAccount_ = account_;
    } else {
      auto made = loginAccount(askedUser_);
      if (!made) return made.error();
      for (const auto& dir : {dataDir_, dataDir_ / "machines"})
        if (auto err = allowPassage(dir)) return err;
      commandAccount_ = *made;
    }
  }
  // Checked at each call, so a stored account with uid 0 is refused every time.
  if (commandAccount_->uid == 0) return sv::Error::make("commands never run as root");
  return commandAccount_;
}

// Can be repeated: an existing machine directory keeps its content, and a missing home is added.
// The home is made before the chown so that it changes owner with the rest.
sv::Error SshAccess::prepareSandbox(const MachineRecord& m, const SandboxFiles& files,
                                    const LoginAccount& owner) const {
  fs::path dir = dataDir_ / "machines" / m.id;
  std::error_code ec;
  if (!fs::exists(dir, ec))
    if (auto err = files.createMachine(m)) return err;
  fs::create_directories(homeOf(m), ec);
  if (ec) return sv::Error::make(fmt::format("{}: {}", homeOf(m).string(), ec.message()));
  // Without root, files cannot be given to another account, and they already belong to the
  // server's own.
  if (geteuid() != 0) return {};
  if (auto err = chownTree(dir, owner.uid, owner.gid)) return err;
  fs::permissions(dir, fs::perms::owner_all, ec);
  return {};
}

// revoke deletes this directory, and with it the key and certificate the token's commands use.
fs::path SshAccess::tokenDir(const std::string& secret) const {
  return dataDir_ / "ssh-tokens" / secret;
}

// Builds one line of the principals file: options, then the principal. sshd runs the command given
// here whatever the client asks for; the client's own command arrives in SSH_ORIGINAL_COMMAND and
// is run by the account's shell inside the sandbox's home, or a login shell starts if there is
// none.
std::string SshAccess::principalLine(const std::string& principal, const fs::path& dir) const {
  std::string home = shellQuote(dir.string());
  // The marker leads the script, so the session's processes can be found and ended; the
  // trailing exit keeps the shell that carries it from being replaced by the last command.
  std::string script = fmt::format(
      "{} cd {} || exit 1; HOME={}; export HOME; "
      "if [ -n \"$SSH_ORIGINAL_COMMAND\" ]; then \"$SHELL\" -c \"$SSH_ORIGINAL_COMMAND\"; "
      "else \"$SHELL\" -l; fi; exit $?",
      sessionMarker(principal), home, home);
  // Quoted a second time: home was quoted for the script, and now the whole script becomes one
  // argument of sh -c.
  std::string command = "/bin/sh -c " + shellQuote(script);
  std::string escaped;
  // The command stands between double quotes in the file, so its own are escaped: "$SHELL" becomes
  // \"$SHELL\", which sshd turns back.
  for (char c : command) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  // restrict turns off everything optional, and pty gives back the terminal alone.
  return fmt::format("restrict,pty,command=\"{}\" {}", escaped, principal);
}

std::vector<SshSession> SshAccess::sessions() const {
  if (!sshd_) return {};
  return describeSessions(sshd_->sessions());
}

// Looks the ID up in a fresh list, so a session that has ended since the caller saw it gives
// false.
bool SshAccess::closeSession(std::string_view id) const {
  for (const SshSession& s : sessions())
    if (s.id == id) {
      sshd_->closeSession(s.process);
      return true;
    }
  return false;
}

// Reads the state, so it must be called under its lock. The slow part, writing the file, is
// returned as a function; an empty one means there is nothing to write.
std::function<void()> SshAccess::sync(const State& st) {
  if (!sshd_) return {};
  // Null for a sandbox that is gone or not running. Stopping one thus drops its principals and
  // ends its sessions, while the grants stay in the state and count again when it runs.
  auto running = [&](int64_t userId, const std::string& id) -> const MachineRecord* {
    auto user = st.sandboxes.find(userId);
    if (user == st.sandboxes.end()) return nullptr;
    const MachineRecord* m = user->second.machines.find(id);
    return m && m->id == id && m->state == "running" ? m : nullptr;
  };
  // One entry per principal: a running sandbox with a connection and two unrevoked tokens gives
  // three. Expired tokens are kept too; sshd refuses those by the end time in their certificate.
  Grants want;
  for (const auto& [userId, id] : st.access.connected)
    if (const MachineRecord* m = running(userId, id)) want[sandboxPrincipal(id)] = homeOf(*m);
  for (const auto& t : st.access.tokens)
    if (!t.revokedAt)
      if (const MachineRecord* m = running(t.userId, t.machineId))
        want[tokenPrincipal(t.id)] = homeOf(*m);
  // Set by writePrincipals after a failed write. Without it, unchanged grants would look written
  // and the file would stay out of date.
  bool retry = rewrite_.exchange(false);
  if (want == grants_ && !retry) return {};
  grants_ = want;
  // Sections end in the order of the lock, so generations number the states in order.
  return [this, gen = ++generation_, want = std::move(want)] { writePrincipals(gen, want); };
}

void SshAccess::writePrincipals(uint64_t gen, const Grants& grants) {
  std::lock_guard lock(writeMu_);
  // The returned functions may run out of order. If generation 5 is written and 4 comes after it,
  // 4 is dropped, as it would bring back older grants.
  if (gen <= written_) return;
  std::map<std::string, std::string> want;
  for (const auto& [principal, home] : grants) want[principal] = principalLine(principal, home);
  std::string text;
  for (const auto& [principal, line] : want) text += line + "\n";
  if (replaceFile(sshdDir_ / "principals", text, 0644)) {
    // lines_ and written_ stay as they were, so they still describe the file on disk, and the next
    // sync writes again.
    rewrite_ = true;
    return;
  }
  // Compares principals, not lines, so one whose home changed keeps its sessions.
  std::set<std::string> gone;
  for (const auto& [principal, line] : lines_)
    if (!want.contains(principal)) gone.insert(principal);
  lines_ = std::move(want);
  written_ = gen;
  // Sessions end only after the file is replaced; the other way round, a client could log straight
  // back in under the old line.
  sshd_->closeSessions(gone);
}

}  // namespace devserver
