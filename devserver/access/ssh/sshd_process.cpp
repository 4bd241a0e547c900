#include "devserver/access/ssh/sshd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace devserver {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kMarkerPrefix = ": skelvane-session=";

// Restores what exec keeps but a daemon must not inherit from us: blocked signals, ignored
// SIGPIPE, and every descriptor beyond the standard three.
void resetChild(int in, int out, int err) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  close_range(3, ~0U, 0);
}

// Runs argv to its end; the answer is its exit status and what it wrote to stderr.
sv::Result<std::pair<int, std::string>> runProgram(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return sv::Error::make(fmt::format("pipe: {}", std::strerror(errno)));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return sv::Error::make(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    resetChild(devnull, devnull, pipeFds[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

bool lockedPassword(const char* name) {
  const spwd* sp = getspnam(name);
  return sp && sp->sp_pwdp && sp->sp_pwdp[0] == '!';
}

// A port free now; sshd binds it a moment later, and a start that loses it tries again.
sv::Result<int> freeLoopbackPort() {
  auto reserved = ReservedPort::bind();
  if (!reserved) return reserved.error();
  return reserved->port();
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The last lines of a log, for a message.
std::string tail(const std::string& text, size_t lines) {
  size_t pos = text.size();
  while (pos > 0 && (text[pos - 1] == '\n')) --pos;
  size_t end = pos;
  for (size_t n = 0; pos > 0; --pos)
    if (text[pos - 1] == '\n' && ++n == lines) break;
  return text.substr(pos, end - pos);
}

struct ProcInfo {
  pid_t ppid = 0;
  std::string comm;
};

// Every process's parent and name, from /proc.
std::map<pid_t, ProcInfo> processTable() {
  std::map<pid_t, ProcInfo> table;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readWhole(entry.path() / "stat");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    ProcInfo info;
    info.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state;
    rest >> state >> info.ppid;
    table[static_cast<pid_t>(std::stoi(name))] = info;
  }
  return table;
}

bool descends(const std::map<pid_t, ProcInfo>& table, pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 16; ++depth) {
    auto it = table.find(pid);
    if (it == table.end() || it->second.ppid <= 1) return false;
    if (it->second.ppid == ancestor) return true;
    pid = it->second.ppid;
  }
  return false;
}

// The principal a process's command line marks it with, or nothing.
std::string markedPrincipal(pid_t pid) {
  std::string cmdline = readWhole(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> argv;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    argv.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (argv.size() < 3 || argv[1] != "-c" || !argv[2].starts_with(kMarkerPrefix)) return {};
  auto rest = std::string_view(argv[2]).substr(std::strlen(kMarkerPrefix));
  auto semi = rest.find(';');
  return semi == std::string_view::npos ? std::string() : std::string(rest.substr(0, semi));
}

void waitOrKill(pid_t pid, std::chrono::milliseconds grace) {
  auto deadline = SteadyClock::now() + grace;
  int status;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (SteadyClock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

sv::Result<LoginAccount> loginAccount(const std::string& asked) {
  if (geteuid() != 0) {
    const passwd* pw = getpwuid(geteuid());
    if (!pw) return sv::Error::make("cannot look up the account the devserver runs as");
    if (!asked.empty() && asked != pw->pw_name)
      return sv::Error::make(fmt::format(
          "--ssh-user {}: only a devserver running as root can run sessions as another account "
          "(this one runs as {})",
          asked, pw->pw_name));
    return LoginAccount{pw->pw_name, pw->pw_uid, pw->pw_gid, false};
  }
  std::string name = asked.empty() ? kDefaultSandboxAccount : asked;
  const passwd* pw = getpwnam(name.c_str());
  if (!pw) {
    auto ran = runProgram({"/usr/sbin/useradd", "--system", "--create-home", "--home-dir",
                           "/var/lib/" + name, "--shell", "/bin/bash", "--password", "*", name});
    if (!ran) return ran.error();
    if (ran->first != 0)
      return sv::Error::make(fmt::format("cannot make the account {} for SSH sessions: useradd: {}",
                                         name, tail(ran->second, 3)));
    pw = getpwnam(name.c_str());
    if (!pw) return sv::Error::make(fmt::format("useradd made no account {}", name));
  }
  if (pw->pw_uid == 0)
    return sv::Error::make(fmt::format(
        "--ssh-user {}: sessions never run as root; name an unprivileged account", name));
  return LoginAccount{pw->pw_name, pw->pw_uid, pw->pw_gid, lockedPassword(pw->pw_name)};
}

std::string sessionMarker(const std::string& principal) {
  return kMarkerPrefix + principal + ";";
}

sv::Result<std::unique_ptr<SshdProcess>> SshdProcess::start(const std::string& sshdPath,
                                                            const fs::path& configFile,
                                                            const std::string& configBody,
                                                            const fs::path& logFile) {
  std::string lastLog;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = freeLoopbackPort();
    if (!port) return port.error();
    {
      std::ofstream out(configFile, std::ios::binary | std::ios::trunc);
      out << fmt::format("ListenAddress 127.0.0.1:{}\n", *port) << configBody;
      out.close();
      if (!out) return sv::Error::make(fmt::format("cannot write {}", configFile.string()));
    }
    fs::permissions(configFile, fs::perms::owner_read | fs::perms::owner_write);
    std::error_code ec;
    fs::remove(logFile, ec);
    const std::string config = configFile.string(), log = logFile.string();
    std::vector<const char*> args = {sshdPath.c_str(), "-D",   "-f", config.c_str(), "-E",
                                     log.c_str(),      nullptr};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return sv::Error::make(fmt::format("fork: {}", std::strerror(errno)));
    if (pid == 0) {
      // Should the devserver die without cleaning up, the daemon goes with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int devnull = open("/dev/null", O_RDWR);
      resetChild(devnull, devnull, devnull);
      execv(args[0], const_cast<char* const*>(args.data()));
      _exit(127);
    }
    const std::string listening = fmt::format("Server listening on 127.0.0.1 port {}.", *port);
    auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    bool exited = false;
    while (SteadyClock::now() < deadline) {
      lastLog = readWhole(logFile);
      if (lastLog.find(listening) != std::string::npos)
        return std::unique_ptr<SshdProcess>(new SshdProcess(pid, *port));
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        lastLog = readWhole(logFile);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitOrKill(pid, std::chrono::milliseconds(0));
      return sv::Error::make(
          fmt::format("sshd did not start listening within 20 seconds: {}", tail(lastLog, 3)));
    }
    if (lastLog.find("Address already in use") == std::string::npos) break;
  }
  return sv::Error::make(fmt::format("sshd did not start: {}", tail(lastLog, 5)));
}

SshdProcess::~SshdProcess() {
  auto table = processTable();
  for (const auto& [pid, info] : table)
    if (descends(table, pid, pid_)) kill(pid, SIGKILL);
  kill(pid_, SIGTERM);
  waitOrKill(pid_, std::chrono::seconds(5));
}

std::vector<SshdProcess::Session> SshdProcess::sessions() const {
  std::vector<Session> out;
  auto table = processTable();
  for (const auto& [pid, info] : table) {
    if (!descends(table, pid, pid_)) continue;
    std::string principal = markedPrincipal(pid);
    if (principal.empty()) continue;
    // The session's shell leads a process group of its own (sshd makes it a session
    // leader); the nearest sshd above it holds the connection.
    Session session{pid, std::move(principal), 0};
    for (pid_t up = info.ppid; up > 1 && up != pid_;) {
      auto it = table.find(up);
      if (it == table.end()) break;
      if (it->second.comm == "sshd") {
        session.connection = up;
        break;
      }
      up = it->second.ppid;
    }
    out.push_back(std::move(session));
  }
  return out;
}

void SshdProcess::closeSession(const Session& session) const {
  kill(-session.pid, SIGKILL);
  if (session.connection > 0) kill(session.connection, SIGTERM);
}

void SshdProcess::closeSessions(const std::set<std::string>& principals) const {
  if (principals.empty()) return;
  for (const Session& session : sessions())
    if (principals.contains(session.principal)) closeSession(session);
}

sv::Result<ReservedPort> ReservedPort::bind() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sv::Error::make(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    close(fd);
    return sv::Error::make(fmt::format("cannot reserve a loopback port: {}", std::strerror(e)));
  }
  return ReservedPort(fd, ntohs(addr.sin_port));
}

ReservedPort::ReservedPort(ReservedPort&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}

ReservedPort::~ReservedPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace devserver
