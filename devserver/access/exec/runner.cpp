#include "devserver/access/exec/runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "devserver/core/confined_path.h"
#include "internal/syserror.h"

namespace devserver {
namespace {

using Steady = std::chrono::steady_clock;

// Processes that outlive the command in another session may keep its pipes open; this long
// is what their last output gets before the answer goes without it.
constexpr auto kDrainGrace = std::chrono::seconds(2);

struct Pipe {
  Fd read, write;
  static sv::Result<Pipe> make() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return sv::sysError("pipe", "", errno);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
  }
};

// Reports why the child could not start through report (closed on exec, so the parent reads
// end of file when the start worked), then ends it. Async-signal-safe only.
[[noreturn]] void childFail(int report, const char* step) {
  int e = errno;
  ssize_t ignored = write(report, &e, sizeof e);
  ignored = write(report, step, strlen(step));
  (void)ignored;
  _exit(127);
}

// In the child, between fork and exec: nothing that allocates or locks.
[[noreturn]] void startChild(const ExecSpec& spec, int in, int out, int err, int report,
                             const std::vector<gid_t>& groups, char* const* argv,
                             char* const* envp) {
  if (setsid() < 0) childFail(report, "setsid");
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) childFail(report, "dup2");
  if (fchdir(spec.dirFd) != 0) childFail(report, "chdir");
  if (spec.as) {
    if (setgroups(groups.size(), groups.data()) != 0) childFail(report, "setgroups");
    if (setgid(spec.as->gid) != 0) childFail(report, "setgid");
    if (setuid(spec.as->uid) != 0) childFail(report, "setuid");
  }
  if (getuid() == 0 || geteuid() == 0) {
    errno = EPERM;
    childFail(report, "refusing to run a command as root");
  }
  // The devserver going away takes its commands with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  execve("/bin/bash", argv, envp);
  childFail(report, "exec /bin/bash");
}

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", sig);
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what fd has now into kept (up to cap, counting the rest as cut); false at its end.
bool drain(int fd, std::string& kept, size_t cap, bool& cut) {
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = cap - std::min(cap, kept.size());
      size_t take = std::min(room, static_cast<size_t>(n));
      kept.append(buf, take);
      if (take < static_cast<size_t>(n)) cut = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

sv::Result<ExecOutcome> runCommand(const ExecSpec& spec, Clock& clock) {
  std::vector<gid_t> groups;
  if (spec.as) {
    if (spec.as->uid == 0) return sv::Error::make("commands never run as root");
    int n = 0;
    getgrouplist(spec.as->name.c_str(), spec.as->gid, nullptr, &n);
    groups.resize(static_cast<size_t>(std::max(n, 1)));
    if (getgrouplist(spec.as->name.c_str(), spec.as->gid, groups.data(), &n) < 0) n = 0;
    groups.resize(static_cast<size_t>(n));
    if (groups.empty()) groups.push_back(spec.as->gid);
  }
  std::string bash = "bash", lc = "-lc";
  std::vector<char*> argv = {bash.data(), lc.data(), const_cast<char*>(spec.commandLine.c_str()),
                             nullptr};
  std::vector<char*> envp;
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  auto in = Pipe::make(), out = Pipe::make(), err = Pipe::make(), report = Pipe::make(),
       wake = Pipe::make();
  for (auto* p : {&in, &out, &err, &report, &wake})
    if (!*p) return p->error();

  pid_t pid = fork();
  if (pid < 0) return sv::sysError("fork", "", errno);
  if (pid == 0)
    startChild(spec, in->read.get(), out->write.get(), err->write.get(), report->write.get(),
               groups, argv.data(), envp.data());
  in->read = Fd();
  out->write = Fd();
  err->write = Fd();
  report->write = Fd();

  // The child may fail before exec; then it says why and nothing ran.
  std::string why;
  char buf[256];
  for (ssize_t n; (n = read(report->read.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    why.append(buf, static_cast<size_t>(n));
  }
  if (!why.empty()) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    if (why.size() >= sizeof e) std::memcpy(&e, why.data(), sizeof e);
    return sv::Error::make(
        fmt::format("cannot start the command: {}: {}", why.substr(sizeof e), sv::errnoText(e)));
  }

  // The time limit is the service clock's, which a fake clock moves only when told; a
  // thread waits on it and pokes the loop below through a pipe.
  std::atomic<bool> finished{false};
  std::thread limit([&] {
    clock.wait("exec", spec.deadline, [&] { return finished.load(); });
    char x = 'x';
    ssize_t ignored = write(wake->write.get(), &x, 1);
    (void)ignored;
  });

  Fd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  for (int fd : {in->write.get(), out->read.get(), err->read.get()}) setNonBlocking(fd);
  ExecOutcome o;
  size_t written = 0;
  if (spec.stdinData.empty()) in->write = Fd();
  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  std::optional<Steady::time_point> drainUntil;
  // The first look is at once: it finds the connection while it can still be found.
  auto nextLook = Steady::now();
  while (outOpen || errOpen || !exited) {
    // Nobody reads the output of an abandoned command, so it ends without waiting for it:
    // after the loop its group is killed and it is reaped.
    if (!exited && spec.abandoned && Steady::now() >= nextLook) {
      nextLook = Steady::now() + kAbandonedLook;
      if (spec.abandoned()) {
        o.abandoned = true;
        break;
      }
    }
    if (exited && !drainUntil) drainUntil = Steady::now() + kDrainGrace;
    if (drainUntil && Steady::now() >= *drainUntil) break;
    std::vector<pollfd> fds;
    auto watch = [&](int fd, short events) {
      if (fd >= 0) fds.push_back({fd, events, 0});
    };
    watch(outOpen ? out->read.get() : -1, POLLIN);
    watch(errOpen ? err->read.get() : -1, POLLIN);
    watch(in->write ? in->write.get() : -1, POLLOUT);
    watch(!exited ? wake->read.get() : -1, POLLIN);
    watch(!exited && pidFd ? pidFd.get() : -1, POLLIN);
    int timeout = -1;
    if (drainUntil)
      timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     *drainUntil - Steady::now())
                                     .count()) +
                1;
    else if (!pidFd)
      timeout = 20;  // no pidfd to tell when the child ends: look now and then
    if (!exited && spec.abandoned) {
      int untilLook = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(nextLook - Steady::now()).count());
      timeout = timeout < 0 ? std::max(untilLook, 0) : std::min(timeout, std::max(untilLook, 0));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == out->read.get()) outOpen = drain(p.fd, o.out, spec.keepBytes, o.truncated);
      if (p.fd == err->read.get()) errOpen = drain(p.fd, o.err, spec.keepBytes, o.truncated);
      if (p.fd == in->write.get()) {
        ssize_t n = write(p.fd, spec.stdinData.data() + written, spec.stdinData.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Done, or the command stopped reading (EPIPE): either way it gets no more.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == spec.stdinData.size() ||
            (p.revents & (POLLERR | POLLHUP)))
          in->write = Fd();
      }
      if (p.fd == wake->read.get() && !exited) {
        char c;
        ssize_t ignored = read(p.fd, &c, 1);
        (void)ignored;
        o.timedOut = clock.now() >= spec.deadline;
        kill(-pid, SIGKILL);
      }
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      in->write = Fd();
      // What the command started and left behind in its group goes with it.
      kill(-pid, SIGKILL);
    }
  }
  if (!exited) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  finished = true;
  clock.wake();
  limit.join();
  if (WIFSIGNALED(status)) {
    o.exitCode = 128 + WTERMSIG(status);
    o.signal = signalName(WTERMSIG(status));
  } else {
    o.exitCode = WEXITSTATUS(status);
  }
  return o;
}

}  // namespace devserver
