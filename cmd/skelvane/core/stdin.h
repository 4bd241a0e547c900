// The app's standard input: the process's own, or a stream a caller (a test) gave.
#pragma once

#include "cmd/skelvane/core/app.h"
#include "internal/byte_source.h"
#include "internal/context.h"

namespace skelvane {

// Whether the app reads the process's own terminal (a reader a caller gave never is one).
bool stdinIsTerminal(app& a);
// The app's standard input as a source of bytes; Ctrl-C ends a read of the process's own.
sv::ByteSource stdinSource(app& a, const sv::Context& ctx);

}  // namespace skelvane
