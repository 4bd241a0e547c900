/*
 * Puts a question to the user and reduces the reply to a bool, with a reply that cannot be read
 * reported as an error instead of a no.
 */
#include <string_view>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/stdin.h"
#include "internal/ascii.h"
#include "internal/line_reader.h"
#include "internal/text.h"

namespace skelvane {

sv::Result<bool> confirm(app& a, const sv::Context& ctx, const std::string& question) {
  std::string answer;
  if (a.prompt) {
    auto got = a.prompt(question);
    if (!got) return got.error();
    answer = std::move(*got);
  } else {
    // Nobody can answer a pipe, and a script must say --yes rather than feed "y" in.
    if (!stdinIsTerminal(a)) return usagef("not a terminal: pass --yes to confirm");
    // The question goes to the error stream, which keeps it out of redirected output, and is
    // flushed before the read blocks.
    a.err() << question;
    a.err().flush();
    sv::LineReader lines(stdinSource(a, ctx), 256, 64 << 10);
    std::string_view line;
    if (!lines.next(line)) {
      if (lines.err()) return lines.err();
      // Input that ends before any line is an error.
      return sv::Error::make("EOF");
    }
    answer = line;
  }
  const std::string word = sv::lowerASCII(sv::trimSpace(answer));
  return word == "y" || word == "yes";
}

}  // namespace skelvane
