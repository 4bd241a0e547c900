#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

Result<FileLock> lockFile(const std::string& path) {
  if (Error err = ensurePrivateDir(parentDir(path))) return err;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path, errno);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int errnum = errno;
    close(fd);
    return sysError("flock", path, errnum);
  }
  return FileLock(fd);
}

}  // namespace sv
