#include "internal/syserror.h"

#include <string.h>

#include <cctype>

#include "internal/ascii.h"

namespace sv {

std::string SysError::message() const {
  return op_ + " " + path_ + ": " + errnoText(errnum_);
}

Error sysError(std::string_view op, std::string_view path, int errnum) {
  return makeError<SysError>(std::string(op), std::string(path), errnum);
}

std::string errnoText(int errnum) {
  char buf[256];
  // The GNU strerror_r: returns the text, which may or may not be in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  return lowerFirstASCII(text);
}

}  // namespace sv
