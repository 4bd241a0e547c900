/*
 * Keeps the files of sandboxes and snapshots as directories under one root and copies whole trees
 * between them. A snapshot is first copied into staging, then moved to snapshots by keepSnapshot
 * or thrown away by dropSnapshot; restoring copies it into a new sandbox's directory. The paths
 * are built by dirOf, which refuses IDs that cannot be a plain directory name. Copies go through
 * copyTree and its TreeCopier, which keeps links, holes, modes and times. Most failures come back
 * as errors, but the removals ignore them.
 */
#include "devserver/machines/disks.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "devserver/core/confined_path.h"

namespace devserver {
namespace fs = std::filesystem;
namespace {

// With no dot or slash allowed, "..", "a/b" and the empty ID are all refused, so an ID stays one
// step below its parent directory.
bool safeSegment(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Makes the missing parent directories and replaces a file that is there.
sv::Error writeFile(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return sv::Error::make(fmt::format("create {}: {}", path.parent_path().string(), ec.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Tested after close, which writes out what is still buffered. A failed stream stays failed, so
  // this one test covers opening, writing and closing.
  if (!out) return sv::Error::make(fmt::format("write {}", path.string()));
  return {};
}

// Takes the errno value as an argument, because later calls could overwrite errno itself.
sv::Error copyFailed(const fs::path& path, int err) {
  return sv::Error::make(fmt::format("copy {}: {}", path.string(), std::strerror(err)));
}

// One copy of a tree, walked by descriptors: each entry is opened relative to its directory
// with O_NOFOLLOW and checked to be the one its stat saw, so a sandbox's own commands swapping
// links around meanwhile cannot lead the copy outside.
class TreeCopier {
 public:
  // toRoot is borrowed: the caller keeps it open for as long as the copier is used, and closes it.
  TreeCopier(fs::path from, int toRoot) : fromRoot_(std::move(from)), toRoot_(toRoot) {}

  // Copies the entry name of fromDir into toDir; rel is its path under the roots.
  sv::Error copyEntry(int fromDir, int toDir, const std::string& name, const std::string& rel) {
    // Only for messages; the entry itself is reached through fromDir.
    fs::path shown = fromRoot_ / rel;
    struct stat st;
    if (fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return copyFailed(shown, errno);
    // A socket only means something to the process that bound it: a copy would be a name
    // nobody listens on. Device nodes cannot be made by a sandbox's user, nor by the copy.
    if (S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {};
    // Directories go before the link count is looked at: theirs is often above 1 because of
    // subdirectories, and they cannot be hard linked.
    if (S_ISDIR(st.st_mode)) return copyDir(fromDir, toDir, name, rel, st);
    if (st.st_nlink > 1) {
      // When a and b are two names of one file, a is copied and remembered, and b then becomes a
      // link to the new a, so the copy shares its data as the original did.
      auto first = linked_.find({st.st_dev, st.st_ino});
      if (first != linked_.end()) {
        if (linkat(toRoot_, first->second.c_str(), toDir, name.c_str(), 0) != 0)
          return copyFailed(shown, errno);
        return {};
      }
    }
    sv::Error err;
    if (S_ISREG(st.st_mode)) {
      err = copyFile(fromDir, toDir, name, shown, st);
    } else if (S_ISLNK(st.st_mode)) {
      err = copyLink(fromDir, toDir, name, shown, st);
    } else if (S_ISFIFO(st.st_mode)) {
      // Made with the mode kept; what was written into the original and not read stays there.
      if (mkfifoat(toDir, name.c_str(), 0600) != 0 ||
          fchmodat(toDir, name.c_str(), st.st_mode & 07777, 0) != 0)
        return copyFailed(shown, errno);
      err = keepTimes(toDir, name, shown, st);
    } else {
      return {};
    }
    // Remembered only once the copy has worked, so later names never link to a failed one. Files
    // with a single name are left out, which keeps the map small.
    if (!err && st.st_nlink > 1) linked_.emplace(std::pair{st.st_dev, st.st_ino}, rel);
    return err;
  }

  // Copies every entry of fromDir into toDir, asking take about each when given.
  sv::Error copyEntries(int fromDir, int toDir, const std::string& rel,
                        const std::function<bool(const fs::path&)>& take = {}) {
    auto names = entryNames(fromDir);
    if (!names) return copyFailed(fromRoot_ / rel, names.error());
    for (const auto& name : *names) {
      // At the top rel is empty and the name stands alone. A leading slash would make the
      // remembered path absolute, and linkat would then ignore toRoot_.
      std::string childRel = rel.empty() ? name : rel + "/" + name;
      // copyDir passes no take when it comes back here, so only the entries at the top of the tree
      // are asked about.
      if (take && !take(fromRoot_ / childRel)) continue;
      if (auto err = copyEntry(fromDir, toDir, name, childRel)) return err;
    }
    return {};
  }

 private:
  static std::expected<std::vector<std::string>, int> entryNames(int dirFd) {
    // closedir closes the descriptor it was given, and the caller still needs its own, so the
    // listing works on a duplicate.
    int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(errno);
    DIR* dir = fdopendir(dup);
    if (!dir) {
      int err = errno;
      close(dup);
      return std::unexpected(err);
    }
    // The duplicate shares its read position with the original, so it is set back to the start.
    rewinddir(dir);
    std::vector<std::string> names;
    // readdir answers null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* e = readdir(dir)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    // Saved at once, as closedir may change errno.
    int err = errno;
    closedir(dir);
    if (err) return std::unexpected(err);
    // Sorted so that the order of the copy, and with it which name of a linked file comes first,
    // does not depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Opens name under dir without following it, and only when it is still what st saw.
  static std::expected<Fd, int> openSame(int dir, const std::string& name, int flags,
                                         const struct stat& st) {
    // O_NONBLOCK: a FIFO put in a file's place must not hold the copy.
    Fd fd(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(errno);
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return std::unexpected(errno);
    // Device and inode say whether it is the same file. EAGAIN tells the caller that the entry was
    // replaced between the stat and the open.
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
      return std::unexpected(EAGAIN);
    return fd;
  }

  // Goes by name without following, so a symbolic link gets its own times set and not its
  // target's.
  static sv::Error keepTimes(int dir, const std::string& name, const fs::path& shown,
                             const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return copyFailed(shown, errno);
    return {};
  }

  sv::Error copyDir(int fromDir, int toDir, const std::string& name, const std::string& rel,
                    const struct stat& st) {
    fs::path shown = fromRoot_ / rel;
    auto from = openSame(fromDir, name, O_RDONLY | O_DIRECTORY, st);
    if (!from) return copyFailed(shown, from.error());
    // Private until filled: the mode is set once its entries are in, so a read-only
    // directory is copied too.
    if (mkdirat(toDir, name.c_str(), 0700) != 0 && errno != EEXIST) return copyFailed(shown, errno);
    // A directory that exists already is accepted and filled further, but a link in its place is
    // refused by O_NOFOLLOW.
    Fd to(openat(toDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to) return copyFailed(shown, errno);
    // Both descriptors stay open while the subtree is copied, so a deep tree holds two for each
    // level.
    if (auto err = copyEntries(from->get(), to.get(), rel)) return err;
    // Set last, since each entry made inside moves the directory's modification time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || futimens(to.get(), times) != 0)
      return copyFailed(shown, errno);
    return {};
  }

  sv::Error copyLink(int fromDir, int toDir, const std::string& name, const fs::path& shown,
                     const struct stat& st) {
    // Kept as written: a target outside the sandbox is never looked at.
    std::string target(std::max<size_t>(static_cast<size_t>(st.st_size), PATH_MAX) + 1, '\0');
    ssize_t n = readlinkat(fromDir, name.c_str(), target.data(), target.size());
    if (n < 0) return copyFailed(shown, errno);
    // A full buffer may mean a target cut short, so it counts as changed meanwhile. readlinkat
    // adds no terminator; the resize below cuts the text to its length.
    if (static_cast<size_t>(n) >= target.size()) return copyFailed(shown, EAGAIN);
    target.resize(static_cast<size_t>(n));
    if (symlinkat(target.c_str(), toDir, name.c_str()) != 0) return copyFailed(shown, errno);
    return keepTimes(toDir, name, shown, st);
  }

  sv::Error copyFile(int fromDir, int toDir, const std::string& name, const fs::path& shown,
                     const struct stat& st) {
    auto from = openSame(fromDir, name, O_RDONLY, st);
    if (!from) return copyFailed(shown, from.error());
    // O_EXCL: the name must still be free in the target, so a file there is an error and is not
    // overwritten. Only the owner can read it until the real mode is set.
    Fd to(openat(toDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) return copyFailed(shown, errno);
    // Bounded by the size the stat saw: what is appended during the copy is left out.
    if (int err = copyData(from->get(), to.get(), st.st_size)) return copyFailed(shown, err);
    // Mode and times come after the data, because writing moves the modification time and can
    // clear the set-user-ID bit.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || futimens(to.get(), times) != 0)
      return copyFailed(shown, errno);
    return {};
  }

  // Copies only the extents that hold data, so holes stay holes; the length is set at the
  // end, which keeps a hole at the end too. Answers an errno value, 0 when done.
  static int copyData(int from, int to, off_t size) {
    std::vector<char> buf(1 << 16);
    off_t at = 0;
    while (at < size) {
      // Take a 100 KiB file with data in its first and last 4 KiB: the first round copies 0 to 4
      // KiB, the next finds data at 96 KiB and copies up to 100 KiB, and the gap is never written.
      off_t data = lseek(from, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // only a hole is left
      // When the first lseek failed, the second is not tried, so errno still holds the first one's
      // reason for the test below.
      off_t hole = data < 0 ? -1 : lseek(from, data, SEEK_HOLE);
      if (hole < 0) {
        // A file system that cannot tell holes: all of it is data.
        if (errno != EINVAL) return errno;
        data = at;
        hole = size;
      }
      for (off_t pos = data; pos < hole;) {
        size_t want = static_cast<size_t>(std::min<off_t>(hole - pos, buf.size()));
        ssize_t got = pread(from, buf.data(), want, pos);
        if (got < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        if (got == 0) {  // cut short meanwhile
          hole = pos;
          break;
        }
        // pwrite may take fewer bytes than offered, so it is repeated from where it stopped.
        // Writing at the offset read from is what leaves the holes in place.
        for (ssize_t put = 0; put < got;) {
          ssize_t n = pwrite(to, buf.data() + put, static_cast<size_t>(got - put), pos + put);
          if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          put += n;
        }
        pos += got;
      }
      at = hole;
    }
    if (ftruncate(to, size) != 0) return errno;
    return 0;
  }

  // Used for messages and for the paths shown to take, not for opening anything.
  fs::path fromRoot_;
  // The paths in linked_ are resolved against this directory.
  int toRoot_;
  // The first copy of each file with more than one link, by its path under the roots.
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;
};

}  // namespace

// Copies what is inside from, not the directory itself: the mode and times of to are left as they
// are. A failure part way leaves behind what was copied so far.
sv::Error copyTree(const fs::path& from, const fs::path& to,
                   const std::function<bool(const fs::path&)>& take) {
  Fd fromDir(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fromDir) return copyFailed(from, errno);
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return sv::Error::make(fmt::format("create {}: {}", to.string(), ec.message()));
  Fd toDir(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!toDir) return copyFailed(to, errno);
  TreeCopier copier(from, toDir.get());
  return copier.copyEntries(fromDir.get(), toDir.get(), "", take);
}

// createMachine uses the name as a directory name, which this allows for by refusing slashes and
// dots. The empty test has to come before user[0] is read.
bool validGuestUser(std::string_view user) {
  auto lowerOr_ = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  return !user.empty() && user.size() <= 32 && lowerOr_(user[0]) &&
         std::all_of(user.begin() + 1, user.end(),
                     [&](char c) { return lowerOr_(c) || (c >= '0' && c <= '9') || c == '-'; });
}

// Every path to a sandbox's or snapshot's directory is made here. An empty root is refused, as the
// path would otherwise be relative to the working directory.
sv::Result<fs::path> SandboxFiles::dirOf(std::string_view kind, std::string_view id) const {
  if (root_.empty()) return sv::Error::make("no data directory");
  if (!safeSegment(id))
    return sv::Error::make(fmt::format("{} ID \"{}\" cannot name a directory", kind, id));
  return root_ / kind / id;
}

sv::Error SandboxFiles::createMachine(const MachineRecord& m) const {
  auto dir = dirOf("machines", m.id);
  if (!dir) return dir.error();
  if (auto err = writeFile(*dir / "etc" / "hostname", m.name + "\n")) return err;
  // A guest user that is not a valid name gets no home; only an empty data directory is made then.
  if (validGuestUser(m.guestUser)) {
    auto readme = fmt::format("Home of {} in sandbox {}.\n", m.guestUser, m.name);
    return writeFile(*dir / "data" / "home" / m.guestUser / "README", readme);
  }
  std::error_code ec;
  fs::create_directories(*dir / "data", ec);
  if (ec) return sv::Error::make(fmt::format("create {}: {}", dir->string(), ec.message()));
  return {};
}

sv::Error SandboxFiles::takeSnapshot(const std::string& machineId, const std::string& snapshotId,
                                     bool rootOnly) const {
  auto from = dirOf("machines", machineId);
  if (!from) return from.error();
  auto to = dirOf("staging", snapshotId);
  if (!to) return to.error();
  std::error_code ec;
  // Clears what an earlier try with the same ID left in staging, which would otherwise make the
  // copy fail on names that exist already.
  fs::remove_all(*to, ec);
  fs::create_directories(*to, ec);
  if (ec) return sv::Error::make(fmt::format("create {}: {}", to->string(), ec.message()));
  return copyTree(*from, *to, [&](const fs::path& entry) {
    // Leaves out only the data directory at the top; one deeper down, such as etc/data, is still
    // copied.
    if (rootOnly && entry.filename() == "data") return false;
    beforeCopy(entry);
    return true;
  });
}

// The copy is complete by the time it is moved, so a snapshot half taken does not show up under
// snapshots.
sv::Error SandboxFiles::keepSnapshot(const std::string& snapshotId) const {
  auto from = dirOf("staging", snapshotId);
  if (!from) return from.error();
  auto to = dirOf("snapshots", snapshotId);
  if (!to) return to.error();
  std::error_code ec;
  fs::create_directories(to->parent_path(), ec);
  if (!ec) fs::rename(*from, *to, ec);
  if (ec) return sv::Error::make(fmt::format("move {}: {}", from->string(), ec.message()));
  return {};
}

// Touches staging only; a snapshot already kept is removed by removeSnapshot.
void SandboxFiles::dropSnapshot(const std::string& snapshotId) const {
  std::error_code ec;
  if (auto dir = dirOf("staging", snapshotId)) fs::remove_all(*dir, ec);
}

sv::Error SandboxFiles::restoreSnapshot(const std::string& snapshotId,
                                        const MachineRecord& m) const {
  auto from = dirOf("snapshots", snapshotId);
  auto to = dirOf("machines", m.id);
  if (!to) return to.error();
  std::error_code ec;
  // A snapshot without files, or with an ID that cannot name a directory, gives the sandbox fresh
  // files instead of an error.
  if (!from || !fs::exists(*from, ec)) return createMachine(m);
  fs::create_directories(*to, ec);
  if (ec) return sv::Error::make(fmt::format("copy {}: {}", from->string(), ec.message()));
  beforeCopy(*from);
  return copyTree(*from, *to);
}

sv::Error SandboxFiles::copySnapshot(const std::string& fromId, const std::string& toId) const {
  auto from = dirOf("snapshots", fromId);
  auto to = dirOf("snapshots", toId);
  if (!from) return from.error();
  if (!to) return to.error();
  std::error_code ec;
  // No files to copy counts as success, which fits restoreSnapshot: it makes fresh files for such
  // a snapshot.
  if (!fs::exists(*from, ec)) return {};
  beforeCopy(*from);
  return copyTree(*from, *to);
}

// Adds up file lengths, not disk use: a hole counts in full, and a file with two names counts
// twice. An ID that is refused or a directory that is not there gives 0, and an error in the walk
// ends it with the sum so far.
int64_t SandboxFiles::bytesUnder(std::string_view kind, std::string_view id) const {
  auto dir = dirOf(kind, id);
  if (!dir) return 0;
  int64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(*dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      total += static_cast<int64_t>(it->file_size(ec));
  return total;
}

// Nothing is reported when this fails, and a directory that does not exist is no error, so it can
// be called again.
void SandboxFiles::removeMachine(const std::string& id) const {
  std::error_code ec;
  if (auto dir = dirOf("machines", id)) fs::remove_all(*dir, ec);
}

void SandboxFiles::removeSnapshot(const std::string& id) const {
  std::error_code ec;
  if (auto dir = dirOf("snapshots", id)) fs::remove_all(*dir, ec);
}

}  // namespace devserver
