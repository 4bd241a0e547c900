// Reading whole files: once opened, a file must be a regular file within a size limit, so a
// FIFO, a device or a huge file in the state directory fails at once instead of hanging or
// filling memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "internal/error.h"

namespace sv {

// Ample for any file the program keeps; anything larger is not one of ours.
inline constexpr size_t kMaxStateFileSize = 1 << 20;

struct ReadOptions {
  size_t limit = kMaxStateFileSize;
  // The file holds secrets: one that group or others may use is set to 0600 before it is
  // read, and one whose permissions cannot be changed (another owner) is refused.
  bool ownerOnly = false;
};

// The whole content of path. Failures read "open PATH: cause" or "read PATH: cause", and
// "PATH: cause" for a file that is not regular, too large or too open.
Result<std::string> readFile(const std::string& path, const ReadOptions& opts = {});
// The same, or none when path does not exist.
Result<std::optional<std::string>> readFileIfExists(const std::string& path,
                                                    const ReadOptions& opts = {});

}  // namespace sv
