/*
 * Presents memory, a descriptor or a file as one callable that fills a buffer and returns the
 * count, 0 at the end. openSource builds on fdSource, and readAll drains a source until that 0, an
 * error or its limit.
 */
#include "internal/byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "internal/syserror.h"

namespace sv {

ByteSource bytesSource(std::string_view bytes) {
  // Only the view is captured, so the bytes must outlive the source.
  return [bytes](char* buf, size_t n) mutable -> Result<size_t> {
    n = std::min(n, bytes.size());
    std::memcpy(buf, bytes.data(), n);
    bytes.remove_prefix(n);
    return n;
  };
}

ByteSource fdSource(int fd, std::string name, const Context* ctx) {
  return [fd, name = std::move(name), ctx](char* buf, size_t n) -> Result<size_t> {
    for (;;) {
      if (ctx) {
        // Wait for data or Ctrl-C, whichever comes first: a read blocked on a pipe would
        // otherwise outlive the interrupt.
        if (ctx->canceled()) return canceledError();
        pollfd p[2] = {{fd, POLLIN, 0}, {ctx->fd(), POLLIN, 0}};
        if (poll(p, ctx->fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
          return sysError("read", name, errno);
        if (ctx->canceled()) return canceledError();
        // A signal during poll leaves revents at 0; going round checks for cancellation before
        // waiting again.
        if (p[0].revents == 0) continue;
      }
      const ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return sysError("read", name, errno);
    }
  };
}

Result<ByteSource> openSource(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return sysError("open", path, errno);
  // The deleter runs even for a null pointer, so the file closes when the last copy of the source
  // goes.
  auto owned = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
  ByteSource read = fdSource(fd, path);
  return ByteSource([owned, read](char* buf, size_t n) { return read(buf, n); });
}

Result<std::string> readAll(const ByteSource& src, size_t limit) {
  std::string out;
  size_t got = 0;
  // Input past the limit stays unread, without an error. A limit of 5000 grows the buffer to 4096,
  // then 5000.
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
    auto n = src(out.data() + got, out.size() - got);
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

}  // namespace sv
