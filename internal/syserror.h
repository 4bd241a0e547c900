// Failed system calls as error values, worded like "open /path: permission denied".
#pragma once

#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

class SysError : public ErrorNode {
 public:
  SysError(std::string op, std::string path, int errnum)
      : op_(std::move(op)), path_(std::move(path)), errnum_(errnum) {}
  std::string message() const override;
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int errnum() const { return errnum_; }

 private:
  std::string op_;
  std::string path_;
  int errnum_;
};

// "op path: text", where text is the system's description of errnum, lower-cased.
Error sysError(std::string_view op, std::string_view path, int errnum);

// The system's description of errnum, starting lower-case ("no such file or directory").
std::string errnoText(int errnum);

}  // namespace sv
