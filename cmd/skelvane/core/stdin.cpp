/*
 * Chooses between descriptor 0 and a stream the caller gave; the source holds that stream by
 * pointer, so the stream must outlive it.
 */
#include "cmd/skelvane/core/stdin.h"

#include <unistd.h>

#include <istream>

namespace skelvane {

bool stdinIsTerminal(app& a) {
  return !a.stdin_ && isatty(0) == 1;
}

sv::ByteSource stdinSource(app& a, const sv::Context& ctx) {
  if (!a.stdin_) return sv::fdSource(0, "stdin", &ctx);
  std::istream* in = a.stdin_;
  return [in](char* buf, size_t n) -> sv::Result<size_t> {
    return static_cast<size_t>(in->rdbuf()->sgetn(buf, static_cast<std::streamsize>(n)));
  };
}

}  // namespace skelvane
