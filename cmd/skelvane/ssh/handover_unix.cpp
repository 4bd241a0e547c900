// Handing the terminal to ssh or mosh by becoming it: its exit status, its terminal signals
// and job control are then the program's own, with nothing of ours left in between.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cmd/skelvane/ssh/ssh.h"
#include "internal/syserror.h"

namespace skelvane {
namespace {

// Our connections and files stay ours: none of them is passed on to the new program.
void closeOnExecAbove2() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

sv::Error execSSH(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  // Whatever was printed must reach the terminal before the new program takes it over.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  closeOnExecAbove2();
  // Caught signals go back to their defaults by themselves; an ignored one would stay ignored.
  struct sigaction dfl {
  }, oldPipe{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, &oldPipe);
  execv(path.c_str(), args.data());
  const int err = errno;
  sigaction(SIGPIPE, &oldPipe, nullptr);
  return sv::sysError("exec", path, err);
}

}  // namespace skelvane
