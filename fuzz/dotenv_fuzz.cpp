// Any bytes as a .env file. The result must not depend on how the stream is cut into reads;
// what it yields are valid names with UTF-8 values within the limits, which written back
// double-quoted read back the same; a failure is one of the fixed messages with a line number
// the input has (so it never quotes the input); and a file without carriage returns reads
// the same with CRLF line endings.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/byte_source.h"
#include "internal/dotenv.h"
#include "internal/utf8.h"

namespace {

using Vars = std::map<std::string, std::string>;

// Hands out the input a few bytes at a time, the sizes taken from its own bytes.
sv::ByteSource trickle(std::string_view in) {
  auto rest = std::make_shared<std::string_view>(in);
  auto step = std::make_shared<size_t>(0);
  return [rest, step](char* buf, size_t n) -> sv::Result<size_t> {
    size_t take = rest->empty() ? 0 : 1 + static_cast<unsigned char>((*rest)[0]) % 13;
    take = std::min({take + (*step)++ % 5, n, rest->size()});
    std::memcpy(buf, rest->data(), take);
    rest->remove_prefix(take);
    return take;
  };
}

bool validName(const std::string& name) {
  static const std::regex pattern("^[A-Za-z_][A-Za-z0-9_]*$");
  return name.size() <= sv::kDotEnvMaxName && std::regex_match(name, pattern);
}

bool validValue(std::string_view v) {
  if (v.size() > sv::kDotEnvMaxValue) return false;
  while (!v.empty()) {
    auto d = sv::decodeRune(v);
    if (d.rune == 0 || (d.rune == sv::kRuneError && d.width == 1)) return false;
    v.remove_prefix(d.width);
  }
  return true;
}

// The variables as a .env file of double-quoted values.
std::string write(const Vars& vars) {
  std::string out;
  for (const auto& [k, v] : vars) {
    out += k + "=\"";
    for (char c : v) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
        case '\\':
        case '$':
          out += '\\';
          out += c;
          break;
        default:
          out += c;
      }
    }
    out += "\"\n";
  }
  return out;
}

std::string describe(const sv::Result<Vars>& r) {
  return r ? "variables" : r.error().message();
}

void checkError(const std::string& msg, std::string_view in) {
  static const std::regex form(
      "^line ([0-9]+): (want KEY=value with a valid variable name|value exceeds 65536 bytes|"
      "value must be UTF-8 text without NUL bytes|unexpected text after quoted value|"
      "unterminated quoted value|read \\.env: line exceeds 132096 bytes)$");
  std::smatch m;
  fuzz::require(std::regex_match(msg, m, form), "a failure is one of the fixed messages", msg);
  const long line = std::stol(m[1].str());
  const long lines = static_cast<long>(std::count(in.begin(), in.end(), '\n')) + 1;
  fuzz::require(line >= 1 && line <= lines, "a failure names a line of the input", msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  auto whole = sv::parseDotEnv(sv::bytesSource(in));
  auto trickled = sv::parseDotEnv(trickle(in));
  fuzz::require(whole.ok() == trickled.ok(), "the result does not depend on the reads",
                describe(whole) + " / " + describe(trickled));
  if (!whole) {
    fuzz::require(whole.error().message() == trickled.error().message(),
                  "the failure does not depend on the reads", whole.error().message());
    checkError(whole.error().message(), in);
  } else {
    fuzz::require(*whole == *trickled, "the variables do not depend on the reads");
    for (const auto& [k, v] : *whole) {
      fuzz::require(validName(k), "names are valid variable names", k);
      fuzz::require(validValue(v), "values are UTF-8 within the limit, without NUL", k);
    }
    const std::string again = write(*whole);
    auto back = sv::parseDotEnv(sv::bytesSource(again));
    fuzz::require(back && *back == *whole, "written variables read back the same", again);
  }

  if (in.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : in) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    auto other = sv::parseDotEnv(sv::bytesSource(crlf));
    // The extra byte per line may only push a line over its bound.
    const bool lineBound =
        !other && other.error().message().find("line exceeds") != std::string::npos;
    if (!lineBound) {
      fuzz::require(whole.ok() == other.ok(), "CRLF line endings read the same",
                    describe(whole) + " / " + describe(other));
      if (whole) fuzz::require(*whole == *other, "CRLF line endings give the same variables");
      if (!whole)
        fuzz::require(whole.error().message() == other.error().message(),
                      "CRLF line endings fail the same", other.error().message());
    }
  }
  return 0;
}
