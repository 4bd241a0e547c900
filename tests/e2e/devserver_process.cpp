/*
 * Launches the devserver binary with its standard output on a pipe, learns its URL and port from
 * the first line it prints, and ends it by signal. start() hands the process and the pipe's read
 * end to a DevserverProcess before reading anything, so the destructor cleans up when a later step
 * fails. In pid_ and stdoutFd_, -1 means nothing is held; moves and stop() depend on that.
 */
#include "tests/e2e/devserver_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "tests/e2e/subprocess.h"

namespace sv::e2e {
namespace {

constexpr std::string_view kBanner = "skelvane-devserver listening on ";

// Reads up to the first newline, or fails at EOF or the deadline.
Result<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    // The time left is worked out anew on each pass, so interrupted polls and piecemeal output
    // cannot stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error::make("timed out");
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return Error::make(fmt::format("poll: {}", std::strerror(errno)));
    if (r <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::make("it exited");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

Result<DevserverProcess> DevserverProcess::start(const DevserverOptions& opts) {
  std::vector<std::string> argv = {kDevserverBin};
  if (!opts.tlsCert.empty() || !opts.tlsKey.empty())
    argv.insert(argv.end(), {"--tls-cert", opts.tlsCert, "--tls-key", opts.tlsKey});
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  // An sshd of its own costs a server a second or more to start under the sanitizers; only
  // the tests of logins ask for one.
  if (std::find(opts.args.begin(), opts.args.end(), "--sshd") == opts.args.end())
    argv.insert(argv.end(), {"--sshd", "none"});

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Error::make(fmt::format("pipe: {}", std::strerror(errno)));
  auto pid = spawnProcess(argv, std::nullopt, {.out = p[1]});
  // The parent must drop its copy of the write end: while that is open, a server that dies early
  // gives no end of file, and readLine would wait out the whole timeout.
  close(p[1]);
  if (!pid) {
    close(p[0]);
    return pid.error();
  }
  // From here the object owns the process, so every failure below also stops it.
  DevserverProcess proc(*pid, p[0], "", 0);

  auto line = readLine(p[0], opts.startTimeout);
  if (!line) return Error::wrap("devserver did not say where it listens", line.error());
  if (!line->starts_with(kBanner)) return Error::make(fmt::format("devserver said \"{}\"", *line));
  proc.url_ = line->substr(kBanner.size());
  auto colon = proc.url_.rfind(':');
  // The number after the last colon must run to the end: \":4000\" gives 4000, while \":4000/\"
  // stops at the slash and is refused.
  const char* end = proc.url_.data() + proc.url_.size();
  if (colon == std::string::npos ||
      std::from_chars(proc.url_.data() + colon + 1, end, proc.port_).ptr != end)
    return Error::make(fmt::format("devserver gave no port in {}", proc.url_));
  return proc;
}

DevserverProcess::DevserverProcess(pid_t pid, int stdoutFd, std::string url, int port)
    : pid_(pid), stdoutFd_(stdoutFd), url_(std::move(url)), port_(port) {}

// The source keeps -1 in both handles, so its destructor neither signals the process nor closes
// the pipe.
DevserverProcess::DevserverProcess(DevserverProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdoutFd_(std::exchange(o.stdoutFd_, -1)),
      url_(std::move(o.url_)),
      port_(o.port_),
      status_(o.status_) {}

DevserverProcess& DevserverProcess::operator=(DevserverProcess&& o) noexcept {
  if (this != &o) {
    // Overwriting pid_ without this would leave the process held so far running with no owner.
    stop();
    pid_ = std::exchange(o.pid_, -1);
    stdoutFd_ = std::exchange(o.stdoutFd_, -1);
    url_ = std::move(o.url_);
    port_ = o.port_;
    status_ = o.status_;
  }
  return *this;
}

DevserverProcess::~DevserverProcess() {
  stop();
}

int DevserverProcess::stop(int sig) {
  if (pid_ > 0) {
    kill(pid_, sig);
    status_ = waitProcess(pid_, std::chrono::seconds(10));
    // The system may reuse the number after the exit, so it is forgotten at once; a second stop()
    // sends no signal and returns the saved status.
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) close(std::exchange(stdoutFd_, -1));
  return status_;
}

}  // namespace sv::e2e
