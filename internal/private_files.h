// Private files: owner-only directories, atomic replacement of whole files, and an exclusive
// file lock that serializes concurrent processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

// The directory part of path: "." when it has none, "/" for a file at the root.
std::string parentDir(const std::string& path);

// Creates dir and any missing parents with permission 0700, then sets dir's own permission to
// 0700 even when it existed before.
Error ensurePrivateDir(const std::string& dir);

// Replaces path with content so that readers see the old file or the new one whole, never a
// mixture. The new file has permission perm (regardless of the umask) before any content is
// in it. On failure the old file is left in place, no temporary file remains, and the error
// of the failed step is returned as it is.
Error writeFileAtomic(const std::string& path, std::string_view content, mode_t perm);
// The same, with the numbers of temporary names drawn from nextRandom.
Error writeFileAtomic(const std::string& path, std::string_view content, mode_t perm,
                      const std::function<uint32_t()>& nextRandom);

// Leaves path readable and writable by its owner and by nobody else.
Error restrictToOwner(const std::string& path);

// An exclusive lock on a file, held until unlock() or destruction. It excludes every other
// holder, other processes and other lockFile calls of this process alike, and is not
// re-entrant. The system drops it when the process ends.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Releases the lock; later calls do nothing.
  void unlock();

 private:
  friend Result<FileLock> lockFile(const std::string& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates the lock file (0600, in a private directory) if absent and waits, without a time-out
// and regardless of cancellation, until this caller holds its lock.
Result<FileLock> lockFile(const std::string& path);

}  // namespace sv
