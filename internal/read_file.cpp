#include "internal/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal/syserror.h"

namespace sv {

Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open", path, errno);
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return std::optional<std::string>(std::move(data));
}

Result<std::string> readFile(const std::string& path) {
  auto data = readFileIfExists(path);
  if (!data) return data.error();
  if (!*data) return sysError("open", path, ENOENT);
  return std::move(**data);
}

}  // namespace sv
