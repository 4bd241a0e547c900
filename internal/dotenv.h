// Reading a .env file: KEY=value lines, with comments, an optional "export", and single- or
// double-quoted values that may span lines. Every failure names the line it happened on.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "internal/error.h"
#include "internal/line_reader.h"

namespace sv {

inline constexpr size_t kDotEnvMaxName = 128;
inline constexpr size_t kDotEnvMaxValue = 64 << 10;
// A line may hold a value at its largest, quoted and with room for the name around it.
inline constexpr size_t kDotEnvMaxLine = 2 * kDotEnvMaxValue + 1024;

// The variables of the whole stream; a name set twice keeps its last value. The first
// failure ends the reading and nothing read before it is returned.
Result<std::map<std::string, std::string>> parseDotEnv(ByteSource in);

// The quoted value that begins rest (the text after "=", starting with its quote), read on
// over further lines of lines when it spans them; lineNo counts those lines too.
Result<std::string> readDotEnvQuoted(LineReader& lines, int& lineNo, std::string_view rest);

}  // namespace sv
