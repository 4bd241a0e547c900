/*
 * Parses a .env stream line by line into a map. parseDotEnv strips blanks, comments and an
 * "export" prefix, checks the name, then hands the rest to unquoted() or, when it opens with a
 * quote, to readDotEnvQuoted(). That one may pull further lines from the same LineReader, so both
 * share the reader and lineNo. Each value is checked for size and text before it is stored.
 */
#include "internal/dotenv.h"

#include <fmt/format.h>

#include "internal/text.h"
#include "internal/utf8.h"

namespace sv {
namespace {

std::string_view trimLeft(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    if (!isSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  return s;
}

// Scans forward, since decodeRune reads a rune from its first byte; keep ends up just past the
// last non-space rune, or 0 when all is blank.
std::string_view trimRight(std::string_view s) {
  size_t keep = 0;
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s.substr(i));
    i += d.width;
    if (!isSpace(d.rune)) keep = i;
  }
  return s.substr(0, keep);
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > kDotEnvMaxName) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool textWithoutNul(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    // Width 1 marks a byte that does not decode; a U+FFFD written out in the text takes three
    // bytes and passes.
    if (d.rune == 0 || (d.rune == kRuneError && d.width == 1)) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

Error lineError(int line, std::string_view what) {
  return Error::make(fmt::format("line {}: {}", line, what));
}

Error tooLong(int line) {
  return lineError(line, fmt::format("value exceeds {} bytes", kDotEnvMaxValue));
}

Error readError(int line, const Error& cause) {
  return Error::wrap(fmt::format("line {}: read .env", line), cause);
}

// An unquoted value: no escapes; a "#" opening the value or after a blank starts a comment.
std::string unquoted(std::string_view s) {
  s = trimSpace(s);
  for (size_t i = 0; i < s.size(); ++i) {
    // In "a#b #c" the first "#" follows a letter and stays, the second follows a blank, so the
    // value is "a#b".
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      s = trimRight(s.substr(0, i));
      break;
    }
  }
  return std::string(s);
}

// Returns 0 for a character that forms no escape; 0 is free for this because no escape yields NUL.
char escaped(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '"':
    case '$':
    case '\\':
      return c;
    default:
      return 0;
  }
}

}  // namespace

Result<std::string> readDotEnvQuoted(LineReader& lines, int& lineNo, std::string_view rest) {
  const char quote = rest.front();
  const int start = lineNo;
  std::string value;
  auto add = [&](std::string_view s) {
    value += s;
    return value.size() <= kDotEnvMaxValue;
  };
  std::string_view text = rest.substr(1);
  for (;;) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == quote) {
        const std::string_view after = trimSpace(text.substr(i + 1));
        if (!after.empty() && after.front() != '#')
          return lineError(lineNo, "unexpected text after quoted value");
        return value;
      }
      std::string_view piece = text.substr(i, 1);
      char e = 0;
      // Only double quotes know escapes. An unknown one such as \q keeps its backslash, and so
      // does a backslash that ends the line. Skipping the second character keeps \" from closing
      // the value.
      if (quote == '"' && c == '\\' && i + 1 < text.size()) {
        piece = text.substr(i, 2);
        if ((e = escaped(text[i + 1]))) piece = std::string_view(&e, 1);
        ++i;
      }
      if (!add(piece)) return tooLong(start);
    }
    std::string_view next;
    if (!lines.next(next)) {
      // lineNo still counts the last line read, so the failure is on the one after it.
      if (lines.err()) return readError(lineNo + 1, lines.err());
      return lineError(start, "unterminated quoted value");
    }
    ++lineNo;
    if (!add("\n")) return tooLong(start);
    text = next;
  }
}

Result<std::map<std::string, std::string>> parseDotEnv(ByteSource in) {
  LineReader lines(std::move(in), kDotEnvMaxValue, kDotEnvMaxLine);
  std::map<std::string, std::string> vars;
  int lineNo = 0;
  std::string_view line;
  while (lines.next(line)) {
    ++lineNo;
    if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    line = trimLeft(line);
    if (line.empty() || line.front() == '#') continue;
    // A blank must follow, so "export=1" sets a variable named export.
    if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
      line = trimLeft(line.substr(6));
    const size_t eq = line.find('=');
    // Without "=" the name stays empty and fails validName, so eq is a real position below.
    const std::string_view name =
        eq == std::string_view::npos ? std::string_view() : trimSpace(line.substr(0, eq));
    if (!validName(name)) return lineError(lineNo, "want KEY=value with a valid variable name");
    // The name views the line buffer, which a value spanning lines reads over.
    std::string key(name);
    const std::string_view rest = trimLeft(line.substr(eq + 1));
    std::string value;
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      auto quoted = readDotEnvQuoted(lines, lineNo, rest);
      if (!quoted) return quoted.error();
      value = std::move(*quoted);
    } else {
      value = unquoted(rest);
    }
    if (value.size() > kDotEnvMaxValue) return tooLong(lineNo);
    if (!textWithoutNul(value))
      return lineError(lineNo, "value must be UTF-8 text without NUL bytes");
    vars.insert_or_assign(std::move(key), std::move(value));
  }
  if (lines.err()) return readError(lineNo + 1, lines.err());
  return vars;
}

}  // namespace sv
