// The devserver's own sshd: started on a free loopback port with a config of ours, stopped
// (with every session it serves) when the devserver ends; and the account its sessions run as.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/error.h"

namespace devserver {

// Where Debian's openssh-server installs the daemon.
inline constexpr const char* kDefaultSshd = "/usr/sbin/sshd";
// The account sessions run as when the devserver runs as root and --ssh-user names none.
inline constexpr const char* kDefaultSandboxAccount = "skelvane-sandbox";

struct LoginAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool locked = false;  // its password field starts with "!", which sshd refuses without PAM
};

// The account sessions run as. As root: asked (default skelvane-sandbox), made with useradd
// as a system account with a home of its own when missing; root itself is refused, since a
// session must never run as root. Otherwise sshd can only log in the account it runs as, so
// that is the answer, and asking for another is an error.
sv::Result<LoginAccount> loginAccount(const std::string& asked);

// The first word of a session's command line, by which its processes are found again:
// ": skelvane-session=PRINCIPAL;".
std::string sessionMarker(const std::string& principal);

class SshdProcess {
 public:
  // Runs sshdPath -D -f on configFile, whose first line is made "ListenAddress
  // 127.0.0.1:PORT" for a free port (the rest, configBody, is ours), logging to logFile.
  // Waits until it listens; a port taken meanwhile is tried again with another.
  static sv::Result<std::unique_ptr<SshdProcess>> start(const std::string& sshdPath,
                                                        const std::filesystem::path& configFile,
                                                        const std::string& configBody,
                                                        const std::filesystem::path& logFile);
  // Ends every session and then the daemon.
  ~SshdProcess();
  SshdProcess(const SshdProcess&) = delete;
  SshdProcess& operator=(const SshdProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // A session this daemon serves: the shell its marked command line runs in, and the sshd
  // process holding its connection (0 when none was found).
  struct Session {
    pid_t pid = 0;
    std::string principal;
    pid_t connection = 0;
  };
  std::vector<Session> sessions() const;
  // Ends a session: its processes are killed and its connection closed.
  void closeSession(const Session& session) const;
  // Ends the sessions of principals.
  void closeSessions(const std::set<std::string>& principals) const;

 private:
  SshdProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

// Holds a loopback port bound but not listening, so that without sshd the port the access
// endpoints name refuses connections at once and no other program takes it.
class ReservedPort {
 public:
  static sv::Result<ReservedPort> bind();
  ReservedPort(ReservedPort&& o) noexcept;
  ReservedPort& operator=(ReservedPort&&) = delete;
  ~ReservedPort();
  int port() const { return port_; }

 private:
  ReservedPort(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

}  // namespace devserver
