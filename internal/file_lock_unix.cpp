#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "internal/private_files.h"
#include "internal/syserror.h"

namespace sv {

// flock, not fcntl record locks: those do not exclude two holders in one process, and closing
// any descriptor of the file would drop them.

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  unlock();
}

void FileLock::unlock() {
  if (fd_ < 0) return;
  // Released explicitly: a forked child sharing the descriptor would otherwise keep it.
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

Result<FileLock> lockFile(const std::string& path, const LockWait& wait) {
  using namespace std::chrono;
  if (Error err = ensurePrivateDir(parentDir(path))) return err;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return sysError("open", path, errno);
  // Tries without blocking, sleeping on the context in between: a blocked flock could be
  // ended by a signal only in the thread it happens to reach.
  const auto start = steady_clock::now();
  bool told = false;
  milliseconds pause{1};
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int errnum = errno;
      close(fd);
      return sysError("flock", path, errnum);
    }
    if (wait.ctx.canceled()) {
      close(fd);
      return canceledError();
    }
    if (!told && wait.notice && steady_clock::now() - start >= kLockNoticeAfter) {
      told = true;
      wait.notice(path);
    }
    pollfd p{wait.ctx.fd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, static_cast<int>(pause.count()));
    pause = std::min(pause * 2, milliseconds(32));
  }
}

}  // namespace sv
