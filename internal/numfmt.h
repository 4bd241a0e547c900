// Fixed-point number text and rounding.
#pragma once

#include <string>

namespace sv {

// x with exactly `decimals` digits after the point (none and no point for 0), rounded from
// the exact binary value, ties to even; a negative value that rounds to zero keeps its "-".
// NaN is "NaN", infinities "+Inf" and "-Inf".
std::string formatFixed(double x, int decimals);
// x rounded to an integer, halves away from zero.
double roundHalfAway(double x);

}  // namespace sv
