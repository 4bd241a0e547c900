// Private files: owner-only directories, atomic replacement of whole files, and an exclusive
// file lock that serializes concurrent processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/context.h"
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
  friend Result<FileLock> lockFile(const std::string& path, const struct LockWait& wait);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// How a wait for a lock behaves: it has no time-out, but the person can end it (the context),
// and is told once what is being waited for when it lasts (the notice, given the lock's path).
struct LockWait {
  const Context& ctx;
  std::function<void(const std::string& path)> notice{};
};

// How long a lock wait stays silent.
inline constexpr std::chrono::seconds kLockNoticeAfter{2};

// Creates the lock file (0600, in a private directory) if absent and waits until this caller
// holds its lock, or until wait.ctx is cancelled (the cancellation error; nothing is held).
// A lock that is free is taken even when the context is already cancelled.
Result<FileLock> lockFile(const std::string& path, const LockWait& wait);

}  // namespace sv
