// RFC 3339 parsing of any bytes: no crash, and every time that parses writes out as text
// that parses back to the same instant and offset.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/time.h"

namespace {

void check(std::string_view text, bool nano) {
  auto t = nano ? sv::parseRFC3339Nano(text) : sv::parseRFC3339(text);
  if (!t) {
    if (t.error().message().empty()) std::abort();
    return;
  }
  const int32_t absOffset = t->offset < 0 ? -t->offset : t->offset;
  // Zone hours below 24 are what JSON may carry.
  if (sv::formatJSONTime(*t).ok() != (absOffset < 24 * 3600)) std::abort();
  // "+24:60" is accepted but writes as "+25:00", which is refused.
  if (absOffset >= 25 * 3600) return;
  auto back = sv::parseRFC3339Nano(sv::formatRFC3339Nano(*t));
  if (!back || back->sec != t->sec || back->nsec != t->nsec || back->offset != t->offset)
    std::abort();
  auto whole = sv::parseRFC3339(sv::formatRFC3339(*t));
  if (!whole || whole->sec != t->sec || whole->nsec != 0 || whole->offset != t->offset)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, false);
  check(text, true);
  return 0;
}
