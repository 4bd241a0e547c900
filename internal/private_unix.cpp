#include <errno.h>
#include <sys/stat.h>

#include "internal/private_files.h"
#include "internal/syserror.h"

namespace sv {

// Permission bits are the whole access control here: clear everything for group and others.
Error restrictToOwner(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return sysError("stat", path, errno);
  mode_t mode = (st.st_mode & S_IRWXU) | S_IRUSR | S_IWUSR;
  if (chmod(path.c_str(), mode) != 0) return sysError("chmod", path, errno);
  return {};
}

}  // namespace sv
