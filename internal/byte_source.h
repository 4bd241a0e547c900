// Sources of bytes that are read as they are needed, never as a whole: standard input, files,
// and in tests generators of any length.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/context.h"
#include "internal/error.h"

namespace sv {

// Fills up to n bytes of buf and returns how many, 0 at the end.
using ByteSource = std::function<Result<size_t>(char* buf, size_t n)>;

// Bytes already in memory (which must outlive the source).
ByteSource bytesSource(std::string_view bytes);
// The descriptor fd, not owned. Failures read "read NAME: cause". With ctx, a read that waits
// ends with the cancellation error once ctx is cancelled.
ByteSource fdSource(int fd, std::string name, const Context* ctx = nullptr);
// The file at path, open for as long as the source (or a copy of it) lives. Failures read
// "open PATH: cause" and "read PATH: cause".
Result<ByteSource> openSource(const std::string& path);

// Everything src gives, up to limit bytes; the rest is left unread.
Result<std::string> readAll(const ByteSource& src, size_t limit = std::string::npos);

}  // namespace sv
