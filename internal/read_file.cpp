/*
 * Loads a whole file through a single descriptor. readFileIfExists opens it, checks its type, size
 * and permissions, and then reads to end of file; readFile builds on it and turns absence into an
 * error. The checks come before the first read, so a file they refuse yields no content.
 */
#include "internal/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/syserror.h"

namespace sv {
namespace {

// Sole owner of a descriptor, closing it on every return path; copying is deleted because two
// owners would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error tooLarge(const std::string& path, size_t limit) {
  // Picks the largest unit that divides the limit exactly: 1048576 gives 1 MiB, 1536 gives 1536
  // bytes.
  std::string text = limit % (1 << 20) == 0   ? fmt::format("{} MiB", limit >> 20)
                     : limit % (1 << 10) == 0 ? fmt::format("{} KiB", limit >> 10)
                                              : fmt::format("{} bytes", limit);
  return Error::make(fmt::format("{}: larger than the limit of {}", path, text));
}

Error tooOpen(const std::string& path, mode_t mode, int errnum) {
  return Error::make(fmt::format("{}: permissions {:04o} are too open and cannot be changed: {}",
                                 path, mode & 07777, errnoText(errnum)));
}

}  // namespace

Result<std::optional<std::string>> readFileIfExists(const std::string& path,
                                                    const ReadOptions& opts) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open", path, errno);
  }
  struct stat st;
  // Querying the descriptor rather than the path ties the checks to the very file being read, even
  // if path is replaced meanwhile.
  if (fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::make(path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > opts.limit) return tooLarge(path, opts.limit);
  if (opts.ownerOnly && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    if (fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
      return tooOpen(path, st.st_mode, errno);
  }
  // Read one byte past the limit: a file that grew since fstat must not slip through.
  std::string data;
  data.resize(std::min<size_t>(static_cast<size_t>(st.st_size), opts.limit) + 1);
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // A full buffer of limit + 1 bytes proves the file too large; until then the buffer doubles,
      // capped at that size.
      if (data.size() > opts.limit) return tooLarge(path, opts.limit);
      data.resize(std::min(data.size() * 2, opts.limit + 1));
    }
    ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return std::optional<std::string>(std::move(data));
}

Result<std::string> readFile(const std::string& path, const ReadOptions& opts) {
  auto data = readFileIfExists(path, opts);
  if (!data) return data.error();
  // The absent case arrives as an empty optional without an error, so ENOENT is supplied here.
  if (!*data) return sysError("open", path, ENOENT);
  return std::move(**data);
}

}  // namespace sv
