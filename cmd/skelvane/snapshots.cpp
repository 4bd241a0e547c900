#include "cmd/skelvane/snapshots.h"

#include <fmt/format.h>

#include "internal/numfmt.h"

namespace skelvane {

std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // The unit is fixed by the integer quotient, so 1,048,575 bytes stay KiB ("1024.0 KiB").
  int64_t div = 1024;
  int exp = 0;
  for (int64_t q = bytes / 1024; q >= 1024; q /= 1024) {
    div *= 1024;
    ++exp;
  }
  return sv::formatFixed(static_cast<double>(bytes) / static_cast<double>(div), 1) + " " +
         "KMGTPE"[exp] + "iB";
}

}  // namespace skelvane
