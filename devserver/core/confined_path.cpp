/*
 * Walks a path one component at a time over a stack of open O_PATH descriptors, so ".." pops the
 * stack instead of being looked up on disk. resolveConfined hands back the node it stopped at and
 * its parent; openConfined then opens that node for reading by name and compares device and inode
 * with the walk's descriptor. cleanPath treats "." and ".." alike but works on the text alone, so
 * where links are involved its result can differ from where the walk ends.
 */
#include "devserver/core/confined_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace devserver {
namespace {

constexpr int kMaxLinks = 40;

// Empty pieces are dropped: "/a//b/" gives "a" and "b", while "" and "/" give nothing.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// With O_PATH, O_NOFOLLOW yields a descriptor of a symbolic link itself instead of failing with
// ELOOP; resolveConfined needs it for fstat and readlinkat.
int openPath(int dir, const std::string& name) {
  int fd;
  do {
    fd = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

std::expected<ConfinedPath, int> resolveConfined(int rootDir, std::string_view path,
                                                 const std::set<std::string>& hiddenAtRoot) {
  // The directories walked so far, the root first, with the names they were reached by.
  std::vector<std::pair<Fd, std::string>> dirs;
  Fd root(openPath(rootDir, "."));
  if (!root) return std::unexpected(errno);
  dirs.emplace_back(std::move(root), "");
  std::deque<std::string> todo = components(path);
  bool followLast = path.ends_with('/');
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (dirs.size() > 1) dirs.pop_back();
      continue;
    }
    // The stack's depth decides, not the place in the path, so "a/../name" and a link leading back
    // to the root are caught too.
    if (dirs.size() == 1 && hiddenAtRoot.contains(name)) return std::unexpected(ENOENT);
    Fd fd(openPath(dirs.back().first.get(), name));
    if (!fd) return std::unexpected(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    bool last = todo.empty();
    if (S_ISLNK(st.st_mode) && (!last || followLast)) {
      if (++links > kMaxLinks) return std::unexpected(ELOOP);
      char target[PATH_MAX];
      ssize_t n = readlinkat(fd.get(), "", target, sizeof target);
      if (n < 0) return std::unexpected(errno);
      std::string_view t(target, static_cast<size_t>(n));
      if (t.starts_with('/')) dirs.resize(1);
      auto more = components(t);
      // The target goes ahead of what is left: "link/b" with link to "x/y" leaves x, y, b. The
      // link was never pushed, so a relative target starts from the directory holding it.
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    // A trailing "/" asks for a directory.
    if (last && followLast && !S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    // dirs closes its descriptors on return, so the parent has to be a duplicate.
    if (last) return ConfinedPath{Fd(dup(dirs.back().first.get())), name, std::move(fd)};
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    dirs.emplace_back(std::move(fd), name);
  }
  // The walk ended on a directory: the root, or one reached through "..", "." or a link.
  ConfinedPath out;
  out.name = dirs.back().second;
  out.node = std::move(dirs.back().first);
  if (dirs.size() > 1) out.parent = Fd(dup(dirs[dirs.size() - 2].first.get()));
  return out;
}

std::expected<Fd, int> openConfined(int rootDir, const ConfinedPath& p, int extraFlags) {
  // O_NONBLOCK keeps the open from hanging on a fifo that has no writer.
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extraFlags;
  int fd;
  do {
    fd = p.parent ? openat(p.parent.get(), p.name.c_str(), flags) : openat(rootDir, ".", flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  Fd opened(fd);
  struct stat want, got;
  if (fstat(p.node.get(), &want) != 0 || fstat(opened.get(), &got) != 0)
    return std::unexpected(errno);
  // Swapped for something else since the walk: as if it were gone.
  if (want.st_dev != got.st_dev || want.st_ino != got.st_ino) return std::unexpected(ENOENT);
  return opened;
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string> kept;
  for (auto& c : components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(c));
  }
  std::string out;
  for (const auto& c : kept) out += "/" + c;
  return out.empty() ? "/" : out;
}

}  // namespace devserver
