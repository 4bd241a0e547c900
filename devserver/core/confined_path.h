// Paths inside a sandbox's directory, resolved as if that directory were "/": ".." stops at
// it, symbolic links are followed with absolute targets taken from it, and every step opens
// relative to the directory before it with O_NOFOLLOW. So nothing outside can be reached,
// not even while the sandbox's own commands swap links around during the walk.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace devserver {

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ConfinedPath {
  Fd parent;         // the directory holding it; none for the root itself
  std::string name;  // its name in parent; empty for the root
  Fd node;           // an O_PATH descriptor of it
};

// Resolves path (absolute or not, both from the root) under rootDir. The last component is
// not followed when it is a symbolic link, unless the path ends in "/" (as POSIX has it).
// Names in hiddenAtRoot do not exist directly under the root. Fails with an errno value:
// ENOENT, ENOTDIR, ELOOP (more than 40 links), EACCES...
std::expected<ConfinedPath, int> resolveConfined(int rootDir, std::string_view path,
                                                 const std::set<std::string>& hiddenAtRoot = {});

// Opens what p names for reading (O_RDONLY plus extra flags) without following a link, and
// makes sure it is the very file the walk found.
std::expected<Fd, int> openConfined(int rootDir, const ConfinedPath& p, int extraFlags);

// path cleaned for showing: absolute, no "." or ".." (".." stops at "/"), no doubled or
// trailing "/".
std::string cleanPath(std::string_view path);

}  // namespace devserver
