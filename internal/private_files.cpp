/*
 * Creates owner-only directories and replaces files so that readers see either the old content or
 * the complete new one. writeFileAtomic first prepares the parent directory through
 * ensurePrivateDir, then fills a temporary file beside the target, flushes it and renames it over
 * the target. The order matters: permissions are set before content is written, and content is
 * synced before the rename. Failures before the rename remove the temporary file and leave the
 * target as it was.
 */
#include "internal/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "internal/syserror.h"

namespace sv {
namespace {

std::string trimTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Error mkdirAll(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", dir, ENOTDIR);
  }
  // Without trimming, "a/b/" would yield "a/b" as its own parent. The recursion climbs until it
  // meets an existing directory or a name with no slash.
  std::string trimmed = trimTrailingSlashes(dir);
  if (trimmed.find('/') != std::string::npos) {
    std::string parent = parentDir(trimmed);
    if (parent != trimmed)
      if (Error err = mkdirAll(parent)) return err;
  }
  if (mkdir(dir.c_str(), 0700) != 0) {
    int errnum = errno;
    // Another process may have created it meanwhile.
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", dir, errnum);
  }
  return {};
}

uint32_t systemRandom() {
  uint32_t n;
  if (getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
  // Names only need to differ most of the time: creation is exclusive and retried anyway.
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Makes the directory entry of a rename durable; a failure costs only that durability.
void syncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string parentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // Repeated slashes collapse here: "a//b" gives "a".
  return trimTrailingSlashes(path.substr(0, slash));
}

Error ensurePrivateDir(const std::string& dir) {
  if (Error err = mkdirAll(dir)) return err;
  // mkdirAll leaves an existing directory's mode alone, so this call sets 0700 on it too. Parents
  // that already existed keep theirs.
  if (chmod(dir.c_str(), 0700) != 0) return sysError("chmod", dir, errno);
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view content, mode_t perm) {
  return writeFileAtomic(path, content, perm, systemRandom);
}

Error writeFileAtomic(const std::string& path, std::string_view content, mode_t perm,
                      const std::function<uint32_t()>& nextRandom) {
  std::string dir = parentDir(path);
  if (Error err = ensurePrivateDir(dir)) return err;

  // A name that already exists, a planted symbolic link included, is never opened: pick another.
  size_t slash = path.find_last_of('/');
  size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  // "/d/f" becomes "/d/.f.tmp-" plus a number. Staying in the same directory keeps the rename
  // within one file system.
  std::string prefix = path.substr(0, baseAt) + "." + path.substr(baseAt) + ".tmp-";
  std::string tmp;
  int fd = -1;
  int openErr = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = prefix + std::to_string(nextRandom());
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    openErr = errno;
    // Another name helps only against a collision; other errors end the loop at once.
    if (fd >= 0 || openErr != EEXIST) break;
  }
  if (fd < 0) return sysError("open", tmp, openErr);

  // Callers build the error, errno included, before close and unlink can change errno.
  auto fail = [&](Error err) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return err;
  };
  // fchmod is not subject to the umask, so the file gets exactly perm.
  if (fchmod(fd, perm) != 0) return fail(sysError("chmod", tmp, errno));
  if ((perm & 077) == 0)
    if (Error err = restrictToOwner(tmp)) return fail(err);
  // write may accept part of the data, so the loop continues from done.
  for (size_t done = 0; done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("write", tmp, errno));
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(sysError("sync", tmp, errno));
  int closed = close(fd);
  // Keeps fail from closing the descriptor a second time.
  fd = -1;
  if (closed != 0) return fail(sysError("close", tmp, errno));
  if (rename(tmp.c_str(), path.c_str()) != 0)
    return fail(sysError("rename", tmp + " " + path, errno));
  syncDir(dir);
  return {};
}

}  // namespace sv
