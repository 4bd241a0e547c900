// The printable code points as sorted, disjoint, inclusive ranges (see isPrint).
#pragma once

#include <span>

namespace sv {

struct RuneRange {
  char32_t lo, hi;
};

std::span<const RuneRange> printRanges();

}  // namespace sv
