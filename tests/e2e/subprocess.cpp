/*
 * Starts child processes with fork and exec, moves data through their pipes and reports their ends
 * as shell-style statuses. runCommand creates the pipes, passes the child's ends to spawnProcess,
 * closes its own copies and polls until both output streams end or time runs out; waitProcess then
 * reaps the child. A failed start comes back as an error, a nonzero exit as an ordinary result. A
 * caller that uses spawnProcess directly has to reap the pid itself.
 */
#include "tests/e2e/subprocess.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace sv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so no descriptor is
// closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> makePipe() {
  int p[2];
  // The flag is set as the pipe is created, so a program started by another thread in between
  // cannot inherit an end. An inherited write end would keep the reader from seeing the end of the
  // stream.
  if (pipe2(p, O_CLOEXEC) != 0) return Error::make(fmt::format("pipe: {}", std::strerror(errno)));
  return Pipe{Fd(p[0]), Fd(p[1])};
}

// The pointers borrow from v, which must stay alive and unchanged while they are in use; exec
// needs the closing null.
std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Writing to a child that has closed its input must fail with EPIPE, not kill the tests;
// SIGPIPE is held for this thread only and a pending one discarded afterwards.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~HoldSigpipe() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    timespec zero{};
    // A pending SIGPIPE has to be taken out before the old mask returns, or it would be delivered
    // at that moment.
    while (sigtimedwait(&s, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

// A child killed by SIGKILL, signal 9, gives 137. A status that is neither an exit nor a death by
// signal gives -1.
int shellStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

Result<pid_t> spawnProcess(const std::vector<std::string>& argv,
                           const std::optional<std::vector<std::string>>& env,
                           SpawnStreams streams) {
  if (argv.empty()) return Error::make("spawn: empty command");
  Fd devNull;
  if (streams.in < 0) {
    devNull.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    streams.in = devNull.get();
  }
  // The child reports a failed exec through this pipe; a successful exec closes it.
  auto status = makePipe();
  if (!status) return status.error();
  // Built before the fork, because allocating memory in the child of a threaded process can
  // deadlock.
  auto args = cStrings(argv);
  auto envStrings = env ? cStrings(*env) : std::vector<char*>();
  char** envp = env ? envStrings.data() : environ;

  pid_t pid = fork();
  if (pid < 0) return Error::make(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    sigset_t none;
    // Blocked and ignored signals stay so across exec, so the child would otherwise start with
    // this process's settings.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) signal(sig, SIG_DFL);
    int wanted[3] = {streams.in, streams.out, streams.err};
    for (int i = 0; i < 3; ++i)
      if (wanted[i] >= 0 && dup2(wanted[i], i) < 0) _exit(127);
    // With the report pipe at 3, one call can close everything from 4 up. dup2 clears
    // close-on-exec, so it is set again; otherwise the parent's read would not end while the new
    // program runs.
    int report = status->write.get();
    if (report != 3 && (dup2(report, 3) < 0 || fcntl(3, F_SETFD, FD_CLOEXEC) < 0)) _exit(127);
    close_range(4, ~0U, 0);
    execvpe(args[0], args.data(), envp);
    int e = errno;
    [[maybe_unused]] auto n = write(3, &e, sizeof e);
    _exit(127);
  }
  // The parent's own write end must go first, or the read below would never see the end of the
  // stream. No bytes then mean that exec succeeded, and an int is the errno of its failure.
  status->write.reset();
  int childErrno = 0;
  ssize_t n;
  while ((n = read(status->read.get(), &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    return Error::make(fmt::format("exec {}: {}", argv[0], std::strerror(childErrno)));
  }
  return pid;
}

// The child is checked before the clock, so even a timeout of zero collects one that has already
// ended.
int waitProcess(pid_t pid, std::chrono::milliseconds timeout, bool* timedOut) {
  auto deadline = Clock::now() + timeout;
  int ws = 0;
  for (;;) {
    pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) return shellStatus(ws);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) *timedOut = true;
  kill(pid, SIGKILL);
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return shellStatus(ws);
}

Result<CommandResult> runCommand(const Command& cmd) {
  auto out = makePipe();
  if (!out) return out.error();
  auto err = makePipe();
  if (!err) return err.error();
  std::optional<Pipe> in;
  if (cmd.input) {
    auto p = makePipe();
    if (!p) return p.error();
    in = std::move(*p);
  }
  auto pid = spawnProcess(cmd.argv, cmd.env,
                          {in ? in->read.get() : -1, out->write.get(), err->write.get()});
  if (!pid) return pid.error();
  out->write.reset();
  err->write.reset();
  if (in) {
    in->read.reset();
    // Only this end is non-blocking. A blocking write of a large input could stall here while the
    // child is stalled on its full output pipe.
    fcntl(in->write.get(), F_SETFL, O_NONBLOCK);
  }

  HoldSigpipe hold;
  CommandResult res;
  std::string_view pending = cmd.input ? std::string_view(*cmd.input) : std::string_view();
  if (in && pending.empty()) in->write.reset();
  auto deadline = Clock::now() + cmd.timeout;
  // Past the timeout the child is killed; a grandchild holding the pipes gets a moment more.
  bool killed = false;
  while (out->read.get() >= 0 || err->read.get() >= 0) {
    auto now = Clock::now();
    // The first pass past the deadline kills the child and allows two more seconds for the pipes
    // to close; the second gives up on them.
    if (now >= deadline) {
      if (killed) break;
      kill(*pid, SIGKILL);
      res.timedOut = killed = true;
      deadline = now + std::chrono::seconds(2);
    }
    // poll ignores negative descriptors, so streams that are already closed simply drop out.
    pollfd fds[3] = {{out->read.get(), POLLIN, 0},
                     {err->read.get(), POLLIN, 0},
                     {in ? in->write.get() : -1, POLLOUT, 0}};
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The remaining time was rounded down, so one millisecond is added to avoid spinning with zero
    // waits just before the deadline.
    if (poll(fds, 3, static_cast<int>(wait) + 1) < 0 && errno != EINTR)
      return Error::make(fmt::format("poll: {}", std::strerror(errno)));
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        (i == 0 ? out->read : err->read).reset();
    }
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t n = write(fds[2].fd, pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
      if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in->write.reset();
    }
  }
  // A child that closed its outputs may still be reading, and this lets it see the end of its
  // input.
  in.reset();
  auto left =
      std::max(std::chrono::milliseconds(0),
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  bool late = false;
  res.status = waitProcess(*pid, left, &late);
  res.timedOut = res.timedOut || late;
  return res;
}

std::string readUntil(int fd, const std::string& text, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  // The search covers all that was read so far, so text split between two reads is found. Waiting
  // in slices of 50 ms keeps the overrun small.
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string readRest(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

}  // namespace sv::e2e
