/*
 * Starts a program on a new pseudo-terminal and holds the master end, through which tests type and
 * read what is shown. start() forks the child and returns the object that owns both the process
 * and the descriptor. finish() drains the terminal and reaps the process; without it, the
 * destructor kills and reaps.
 */
#include "tests/e2e/pty_session.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/e2e/subprocess.h"

namespace sv::e2e {
namespace {

// The pointers borrow from v, which must outlive the result. The closing null is what exec needs
// to find the end.
std::vector<char*> ptyArgv(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<PtySession> PtySession::start(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, int rows, int cols) {
  if (argv.empty()) return Error::make("pty: empty command");
  // Both arrays are built before the fork, since allocating memory in the child is not
  // async-signal-safe.
  auto args = ptyArgv(argv);
  auto envp = ptyArgv(env);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return Error::make(fmt::format("forkpty: {}", std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    sigset_t none;
    // A blocked signal mask and ignored signals survive exec, so both are reset or the program
    // might not react to Ctrl-C.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    close_range(3, ~0U, 0);
    // The search uses the PATH of the test process, not the one in envp.
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return PtySession(pid, master);
}

// The source is left with -1 in both fields, so its destructor neither kills the process nor
// closes the terminal.
PtySession::PtySession(PtySession&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), master_(std::exchange(o.master_, -1)) {}

PtySession::~PtySession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::type(const std::string& text) {
  std::string_view left = text;
  while (!left.empty()) {
    ssize_t n = write(master_, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<size_t>(n));
  }
}

std::string PtySession::readUntil(const std::string& text, std::chrono::milliseconds limit) {
  return e2e::readUntil(master_, text, limit);
}

int PtySession::finish(std::chrono::milliseconds limit, std::string* shown) {
  // A terminal whose program has gone answers EIO, not end of file; reading until then keeps
  // a program that fills the terminal from blocking on it.
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string got;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (shown) *shown = std::move(got);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - std::chrono::steady_clock::now());
  int status = waitProcess(pid_, std::max(left, std::chrono::milliseconds(0)));
  // The process is already reaped and its ID may be reused, so the destructor must not signal it.
  pid_ = -1;
  return status;
}

}  // namespace sv::e2e
