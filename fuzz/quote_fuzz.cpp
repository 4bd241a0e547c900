// Any bytes through every way the program quotes text it shows: the quoting of user input in
// messages, the byte-wise quoting inside duration and time errors, and JSON strings. Quoted
// text must be printable, and reading the escapes back must give the input again (for JSON,
// whenever the input is valid UTF-8).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/duration.h"
#include "internal/json.h"
#include "internal/quote.h"
#include "internal/time.h"
#include "internal/utf8.h"

namespace {

void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::optional<uint32_t> hexValue(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Reads the double-quoted text at the start of s back into the bytes it stands for and
// moves s past the closing quote; none when s does not start with well-formed quoted text.
std::optional<std::string> unquote(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    const char e = s[i++];
    const std::string_view simple = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
    if (size_t k = simple.find(e); k != std::string_view::npos && k % 2 == 0) {
      out += simple[k + 1];
      continue;
    }
    const size_t width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (width == 0 || i + width > s.size()) return std::nullopt;
    auto v = hexValue(s.substr(i, width));
    if (!v) return std::nullopt;
    i += width;
    if (e == 'x') {
      out += static_cast<char>(*v);
    } else {
      appendUTF8(out, *v);
    }
  }
  if (i >= s.size()) return std::nullopt;
  s.remove_prefix(i + 1);
  return out;
}

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    auto d = sv::decodeRune(s);
    if (d.rune == sv::kRuneError && d.width == 1) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

void checkQuote(std::string_view in) {
  const std::string q = sv::quote(in);
  fuzz::require(validUTF8(q), "quoted text is valid UTF-8", q);
  for (std::string_view rest = q; !rest.empty();) {
    auto d = sv::decodeRune(rest);
    fuzz::require(sv::isPrint(d.rune), "quoted text holds only printable runes", q);
    rest.remove_prefix(d.width);
  }
  std::string_view rest = q;
  auto back = unquote(rest);
  fuzz::require(back && rest.empty(), "quoted text is one quoted string", q);
  fuzz::require(*back == in, "quoted text reads back to the input", q);
}

// A message that quotes the input byte-wise after prefix: ASCII without control bytes below
// the space (DEL is kept as it is, like the rest of ASCII), and the quoted part reads back to
// the input.
void checkByteQuoted(const std::string& msg, std::string_view prefix, std::string_view in) {
  for (unsigned char c : msg)
    fuzz::require(c >= 0x20 && c < 0x80, "an error message is ASCII without controls", msg);
  if (!msg.starts_with(prefix)) return;
  std::string_view rest = std::string_view(msg).substr(prefix.size());
  auto back = unquote(rest);
  fuzz::require(back && *back == in, "the input quoted in a message reads back", msg);
}

void checkJSONQuote(std::string_view in) {
  for (bool html : {true, false}) {
    const std::string q = sv::json::quote(in, html);
    if (html) {
      fuzz::require(q.find_first_of("<>&") == std::string::npos, "HTML-safe JSON has no <>&", q);
    }
    fuzz::require(q.find("\xE2\x80\xA8") == std::string::npos &&
                      q.find("\xE2\x80\xA9") == std::string::npos,
                  "JSON strings escape the line and paragraph separators", q);
    auto back = sv::json::parse(q);
    fuzz::require(back && back->is_string(), "a JSON string reads back", q);
    if (validUTF8(in))
      fuzz::require(back->get<std::string>() == in, "a JSON string reads back to its input", q);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  checkQuote(in);
  checkJSONQuote(in);
  if (auto d = sv::parseDuration(in); !d)
    checkByteQuoted(d.error().message(), "time: invalid duration ", in);
  if (auto t = sv::parseRFC3339(in); !t) checkByteQuoted(t.error().message(), "parsing time ", in);
  return 0;
}
