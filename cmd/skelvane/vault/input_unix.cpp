// Reading secrets and file content from standard input, and from the terminal without echo.
#include <termios.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/stdin.h"
#include "cmd/skelvane/vault/vault.h"

namespace skelvane {
namespace {

// Echo off on the terminal while alive; the settings it found come back on every exit.
class noEcho {
 public:
  explicit noEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios t = saved_;
    t.c_lflag &= ~ECHO;
    t.c_lflag |= ICANON | ISIG;
    t.c_iflag |= ICRNL;
    active_ = tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  ~noEcho() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  noEcho(const noEcho&) = delete;
  noEcho& operator=(const noEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One line from the terminal on fd 0, without its line ending.
sv::Result<std::string> readTerminalLine(const sv::Context& ctx) {
  const sv::ByteSource tty = sv::fdSource(0, "stdin", &ctx);
  std::string line;
  char c;
  for (;;) {
    auto n = tty(&c, 1);
    if (!n) return n.error();
    if (*n == 0) {
      // Ctrl-D on an empty line: nothing was given, which is not an empty value.
      if (line.empty()) return sv::Error::make("EOF");
      return line;
    }
    if (c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

sv::Result<std::string> readSecret(app& a, const sv::Context& ctx, const std::string& prompt) {
  if (stdinIsTerminal(a)) {
    // Echo goes off before the prompt shows, so nothing typed after it can appear.
    noEcho hidden(0);
    printSafe(a.err(), "{}", prompt);
    a.err().flush();
    auto line = readTerminalLine(ctx);
    // The line feed typed at the end was not echoed either.
    a.err() << '\n';
    return line;
  }
  auto value = sv::readAll(stdinSource(a, ctx), kMaxPipedValue);
  if (value && value->ends_with('\n')) value->pop_back();
  return value;
}

sv::Result<std::string> readContent(app& a, const sv::Context& ctx) {
  if (stdinIsTerminal(a))
    return usagef("vault set-file: give the content with --from FILE or on stdin");
  return sv::readAll(stdinSource(a, ctx), kMaxPipedValue);
}

}  // namespace skelvane
