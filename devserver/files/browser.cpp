/*
 * Describes one node of a directory tree: type, size, mode and time, plus sorted entries for a
 * directory or the leading text of a regular file. browse() resolves the path, fills the record
 * from the descriptor found, and opens for reading only directories and regular files, so links,
 * fifos and devices are described without being opened. Errors travel as errno values until
 * failure() turns them into a reply that names the cleaned path.
 */
#include "devserver/files/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "devserver/core/confined_path.h"
#include "internal/syserror.h"
#include "internal/utf8.h"

namespace devserver {
namespace {

std::string typeWord(mode_t mode) {
  if (S_ISDIR(mode)) return "dir";
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "symlink";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "char-device";
  if (S_ISBLK(mode)) return "block-device";
  return "unknown";
}

sv::Time modTimeOf(const struct stat& st) {
  return sv::Time::unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

ErrorReply reply(int status, const char* code, std::string message) {
  return {status, code, std::move(message), false, std::nullopt};
}

// Hidden names, and files swapped between walk and open, arrive as ENOENT, so they read just like
// a path that does not exist.
ErrorReply failure(int errnum, const std::string& path) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return reply(404, "not_found", fmt::format("no such file or directory: {}", path));
    case EACCES:
    case EPERM:
      return reply(403, "permission_denied",
                   fmt::format("cannot read {}: permission denied", path));
    case ELOOP:
      return reply(400, "bad_request", fmt::format("too many symbolic links in {}", path));
  }
  return reply(500, "internal", fmt::format("cannot read {}: {}", path, sv::errnoText(errnum)));
}

std::string linkTarget(int dir, const std::string& name) {
  char buf[PATH_MAX];
  // readlinkat writes no terminating NUL, so the text is built from n. A failure gives an empty
  // target and the entry stays listed.
  ssize_t n = readlinkat(dir, name.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// The entries of an open directory, sorted by name, at most limit of them; truncated says
// whether there were more.
std::expected<std::vector<FileEntryRecord>, int> listDir(Fd dir, bool hideAtRoot,
                                                         const std::set<std::string>& hidden,
                                                         size_t limit, bool& truncated) {
  int fd = dir.get();
  DIR* d = fdopendir(fd);
  if (!d) return std::unexpected(errno);
  // fdopendir takes the descriptor over only on success; before this point dir still closes it.
  // The number in fd stays usable until closedir.
  dir.release();  // closedir closes it
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || (hideAtRoot && hidden.contains(name))) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  // Cut after sorting, so the names kept do not depend on readdir's order: c, a, b with limit 2
  // gives a and b. Entries that vanish afterwards are not replaced, so a truncated list can be
  // shorter than limit.
  truncated = names.size() > limit;
  if (truncated) names.resize(limit);
  std::vector<FileEntryRecord> out;
  for (const auto& name : names) {
    struct stat st;
    // Gone since it was listed: left out.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileEntryRecord r{name, typeWord(st.st_mode), st.st_size, modeText(st.st_mode), modTimeOf(st),
                      ""};
    if (S_ISLNK(st.st_mode)) r.target = linkTarget(fd, name);
    out.push_back(std::move(r));
  }
  closedir(d);
  return out;
}

// Whether rest is the start of a multi-byte character: a lead byte and fewer continuation
// bytes than it announces.
bool splitCharacter(std::string_view rest) {
  // rest must not be empty. For example E2 82, the start of the three bytes E2 82 AC, wants 3 and
  // has 2, so it counts as split.
  auto lead = static_cast<unsigned char>(rest[0]);
  size_t want = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // Leads above F4 got 3 from the chain above and have to be refused here.
  if (lead > 0xF4 || want == 0 || rest.size() >= want) return false;
  return std::all_of(rest.begin() + 1, rest.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

// Whether text is text a person can read: UTF-8 without NUL bytes. When cut, a character
// the cut split at its end is no fault of the file; textEnd is where the whole characters end.
bool isText(std::string_view text, bool cut, size_t& textEnd) {
  size_t at = 0;
  while (at < text.size()) {
    auto r = sv::decodeRune(text.substr(at));
    if (r.rune == 0) return false;
    // Width 1 marks a bad byte; a U+FFFD really written in the file has width 3 and passes as
    // text.
    if (r.rune == sv::kRuneError && r.width == 1) {
      // Leaving the loop here keeps at on the split character's first byte, so textEnd leaves it
      // out.
      if (cut && splitCharacter(text.substr(at))) break;
      return false;
    }
    at += r.width;
  }
  textEnd = at;
  return true;
}

}  // namespace

std::string modeText(unsigned mode) {
  std::string s(10, '-');
  if (S_ISDIR(mode))
    s[0] = 'd';
  else if (S_ISLNK(mode))
    s[0] = 'l';
  else if (S_ISFIFO(mode))
    s[0] = 'p';
  else if (S_ISSOCK(mode))
    s[0] = 's';
  else if (S_ISCHR(mode))
    s[0] = 'c';
  else if (S_ISBLK(mode))
    s[0] = 'b';
  const char* rwx = "rwx";
  // Bit 8, the owner's read, lands in s[1] and bit 0 in s[9]: 0644 on a regular file gives
  // -rw-r--r--.
  for (int i = 0; i < 9; ++i)
    if (mode & (1u << (8 - i))) s[1 + i] = rwx[i % 3];
  // Has to run after the loop, because it looks at the x already written: 04755 gives rws for the
  // owner, 04644 gives rwS.
  auto special = [&](unsigned bit, size_t at, char set, char setNoExec) {
    if (mode & bit) s[at] = s[at] == 'x' ? set : setNoExec;
  };
  special(S_ISUID, 3, 's', 'S');
  special(S_ISGID, 6, 's', 'S');
  special(S_ISVTX, 9, 't', 'T');
  return s;
}

std::expected<FilesRecord, ErrorReply> browse(const std::filesystem::path& root,
                                              std::string_view path,
                                              const std::set<std::string>& hiddenAtRoot,
                                              const BrowseLimits& limits) {
  FilesRecord r;
  r.path = cleanPath(path);
  // Links in root's own path are followed; confinement begins at the directory opened here.
  Fd rootFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return std::unexpected(failure(errno, r.path));
  // Takes path as given, not r.path: cleaning drops a trailing "/", which decides whether a last
  // link is followed.
  auto found = resolveConfined(rootFd.get(), path, hiddenAtRoot);
  if (!found) return std::unexpected(failure(found.error(), r.path));
  struct stat st;
  if (fstat(found->node.get(), &st) != 0) return std::unexpected(failure(errno, r.path));
  r.type = typeWord(st.st_mode);
  r.size = st.st_size;
  r.mode = modeText(st.st_mode);
  r.modTime = modTimeOf(st);
  if (S_ISDIR(st.st_mode)) {
    auto dir = openConfined(rootFd.get(), *found, O_DIRECTORY);
    if (!dir) return std::unexpected(failure(dir.error(), r.path));
    // The hidden names are those directly under the root, so only its listing leaves them out.
    bool atRoot = !found->parent;
    auto entries = listDir(std::move(*dir), atRoot, hiddenAtRoot, limits.entries, r.truncated);
    if (!entries) return std::unexpected(failure(entries.error(), r.path));
    r.entries = std::move(*entries);
    return r;
  }
  if (!S_ISREG(st.st_mode)) return r;
  auto file = openConfined(rootFd.get(), *found, 0);
  if (!file) return std::unexpected(failure(file.error(), r.path));
  // Sized by the earlier fstat, so a file that grows meanwhile is read only up to its old size.
  std::string content(std::min<size_t>(static_cast<size_t>(st.st_size), limits.contentBytes), '\0');
  size_t got = 0;
  // read may return less than asked for, so it repeats until the buffer is full or the file ends
  // early.
  while (got < content.size()) {
    ssize_t n = read(file->get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure(errno, r.path));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  content.resize(got);
  // A 10-byte file with a limit of 4 gives got 4 and counts as cut.
  bool cut = static_cast<size_t>(st.st_size) > got;
  size_t textEnd = 0;
  // Binary files return before content and truncated are set.
  if (!isText(content, cut, textEnd)) {
    r.binary = true;
    return r;
  }
  content.resize(textEnd);
  r.truncated = cut;
  r.content = std::move(content);
  return r;
}

}  // namespace devserver
