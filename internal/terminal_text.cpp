#include "internal/terminal_text.h"

#include "internal/quote.h"
#include "internal/utf8.h"

namespace sv {
namespace {

bool isC1(char32_t r) {
  return r >= 0x80 && r <= 0x9F;
}

// The length of the character at the start of s (at least 1), and whether it is one to escape.
// A lone byte 0x80..0x9F is escaped: in a UTF-8 locale it is a replacement character anyway,
// and in an 8-bit one it is a C1 control. Other invalid bytes are letters in an 8-bit locale
// (Latin-1 "é" is 0xE9), so they stay.
struct Scanned {
  size_t width;
  bool control;
};

Scanned scan(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {1, (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F};
  auto [r, width] = decodeRune(s);
  if (width == 1 && r == kRuneError) return {1, isC1(b)};
  return {width, isC1(r)};
}

}  // namespace

bool hasTerminalControls(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Scanned c = scan(text.substr(i));
    if (c.control) return true;
    i += c.width;
  }
  return false;
}

void appendTerminalSafe(std::string& out, std::string_view text) {
  size_t kept = 0;  // start of the run of text not yet appended
  for (size_t i = 0; i < text.size();) {
    Scanned c = scan(text.substr(i));
    if (c.control) {
      out.append(text.substr(kept, i - kept));
      if (c.width == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
        appendByteEscape(out, static_cast<unsigned char>(text[i]));
      } else {
        appendRuneEscape(out, decodeRune(text.substr(i)).rune);
      }
      kept = i + c.width;
    }
    i += c.width;
  }
  out.append(text.substr(kept));
}

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendTerminalSafe(out, text);
  return out;
}

std::string cellSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\t' && text[i] != '\n') continue;
    appendTerminalSafe(out, text.substr(kept, i - kept));
    out += text[i] == '\t' ? "\\t" : "\\n";
    kept = i + 1;
  }
  appendTerminalSafe(out, text.substr(kept));
  return out;
}

}  // namespace sv
