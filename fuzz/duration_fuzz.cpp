// Parses arbitrary text as a duration: a parsed value must format and parse back to itself.
// The first eight bytes, read as nanoseconds, must format and parse back too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "internal/duration.h"

namespace {

void roundTrip(sv::Duration d) {
  auto back = sv::parseDuration(sv::formatDuration(d));
  if (!back.ok() || *back != d) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = sv::parseDuration(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d.ok()) roundTrip(*d);
  if (size >= sizeof(int64_t)) {
    int64_t n;
    std::memcpy(&n, data, sizeof n);
    roundTrip(sv::Duration(n));
  }
  return 0;
}
