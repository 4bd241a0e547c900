// The error kinds of the command line: wrong use (exit status 2) and a plain exit status.
#pragma once

#include <fmt/format.h>

#include <string>

#include "internal/error.h"

namespace skelvane {

// Wrong use of the command line. An empty help means the global usage text.
class usageError : public sv::ErrorNode {
 public:
  usageError(std::string msg, std::string help) : msg(std::move(msg)), help(std::move(help)) {}
  std::string message() const override { return msg; }
  std::string msg;
  std::string help;
};

// Ends the program with this status and no message (a remote command's status, say).
class exitStatusError : public sv::ErrorNode {
 public:
  explicit exitStatusError(int code) : code(code) {}
  std::string message() const override { return fmt::format("exit status {}", code); }
  int code;
};

template <class... A>
sv::Error usagef(fmt::format_string<A...> f, A&&... args) {
  return sv::makeError<usageError>(fmt::format(f, std::forward<A>(args)...), "");
}

// A usage error without its own help gets this help text; any other error is unchanged.
sv::Error withHelp(const sv::Error& err, const std::string& help);

}  // namespace skelvane
