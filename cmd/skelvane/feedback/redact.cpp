#include "cmd/skelvane/feedback/redact.h"

#include <re2/re2.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/text.h"
#include "internal/utf8.h"

namespace skelvane {
namespace {

struct rule {
  const char* pattern;
  // ${1} and ${2} stand for the match's groups; everything else is literal.
  const char* replacement;
};

// In this order: each rule rewrites what the ones before it left.
constexpr rule kRules[] = {
    // A private key in PEM armour, body and all, up to its END line; without one, the rest
    // of the text, since every line after BEGIN may be part of the key.
    {R"(-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----(?:[\s\S]*?-----END (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----|[\s\S]*))",
     "[REDACTED_PRIVATE_KEY]"},
    // user:password@ in a URL, the user possibly empty; the scheme stays.
    {R"((\w+://)[^\s/@:]*:[^\s/@]+@)", "${1}[REDACTED]@"},
    {R"(eyJ[\w-]{10,}\.[\w-]{10,}\.[\w-]{5,})", "[REDACTED_JWT]"},
    {R"(\b[Bb]earer\s+[\w~+/.=-]{8,})", "Bearer [REDACTED]"},
    // Basic credentials only after the header's name: "basic" alone is a common word.
    {R"((?i)(\bauthorization["']?\s*[:=]\s*["']?)basic\s+[\w~+/.=-]+)", "${1}Basic [REDACTED]"},
    // Our own tokens, API keys and assertions.
    {R"(\b(?:sv[a-z]{1,4}|vsa)_[\w-]{16,})", "[REDACTED_KEY]"},
    // Other services' tokens by their published prefixes: Stripe live and test secret keys and
    // webhook signing secrets; GitHub classic personal, OAuth, user-to-server, refresh,
    // server-to-server and fine-grained personal tokens; GitLab personal access tokens; npm
    // access tokens; Google API keys; Slack tokens.
    {R"(\b(?:sk_live_|sk_test_|whsec_|ghp_|gho_|ghu_|ghr_|ghs_|github_pat_|glpat-|npm_|AIza|xox[a-z]-)[\w-]{6,})",
     "[REDACTED_KEY]"},
    // OpenAI-style secret keys.
    {R"(\bsk-[\w-]{16,})", "[REDACTED_KEY]"},
    // An AWS secret key (40 base-64 characters) shortly after its key ID, as pasted from a
    // credentials listing or the configure prompts; the ID itself goes with the next rule.
    {R"((\b(?:AKIA|ASIA)[A-Z0-9]{12,}[\s\S]{0,100}?[^A-Za-z0-9/+=])[A-Za-z0-9/+]{40}([^A-Za-z0-9/+=]|$))",
     "${1}[REDACTED_KEY]${2}"},
    // AWS long-term and temporary access key IDs.
    {R"(\b(?:AKIA|ASIA)[A-Z0-9]{12,})", "[REDACTED_KEY]"},
    // A value given to a key named like a secret: the key and the separator stay. A quoted
    // value goes whole, up to its closing quote on the same line; the key may be quoted too,
    // as in JSON.
    {R"((?i)([\w-]*(?:password|passwd|pwd|secret|api[_-]?key|token|private[_-]?key)[\w-]*)(["']?\s*[:=]\s*)(?:"(?:[^"\\\r\n]|\\.){4,}"|'(?:[^'\\\r\n]|\\.){4,}'|["']?[^\s"'&,;]{4,}["']?))",
     "${1}${2}[REDACTED]"},
    {R"([\w.+-]+@[\w-]+(?:\.[\w-]+)*\.[A-Za-z]{2,}\b)", "[REDACTED_EMAIL]"},
    {R"(/(?:Users|home)/[\w.-]+|/root\b)", "~"},
    {R"([A-Z]:[\\/]Users[\\/][\w.-]+)", "~"},
};

constexpr const char* kAddressPattern = R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)";

// RE2's \w, \d, \s and \b are ASCII already, but its (?i) folds Unicode too: k would match
// the Kelvin sign and s the long s. A leading (?i) is therefore spelt out as [xX] for each
// letter outside classes and escapes, which keeps the folding to ASCII.
std::string asciiCaseless(std::string_view pattern) {
  constexpr std::string_view flag = "(?i)";
  if (!pattern.starts_with(flag)) return std::string(pattern);
  pattern.remove_prefix(flag.size());
  std::string out;
  bool inClass = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
    } else if (inClass) {
      out += c;
      inClass = c != ']';
    } else if (c == '[') {
      out += c;
      inClass = true;
      // A ] right after the opening (or after ^) is a member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += '[';
      out += static_cast<char>(c | 0x20);
      out += static_cast<char>(c & ~0x20);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

struct compiled {
  std::vector<std::unique_ptr<RE2>> rules;
  std::unique_ptr<RE2> address;
};

// Compiled on first use, so that commands that never redact pay nothing.
const compiled& patterns() {
  static const compiled c = [] {
    compiled out;
    for (const rule& r : kRules) out.rules.push_back(std::make_unique<RE2>(asciiCaseless(r.pattern)));
    out.address = std::make_unique<RE2>(kAddressPattern);
    // A pattern that does not compile would let every secret through unchanged.
    for (const auto& re : out.rules)
      if (!re->ok()) std::abort();
    if (!out.address->ok()) std::abort();
    return out;
  }();
  return c;
}

using Groups = std::vector<re2::StringPiece>;

// Every non-overlapping match of re in text, left to right, replaced by what emit appends.
template <class Emit>
std::string replaceAll(const RE2& re, const std::string& text, Emit emit) {
  Groups m(1 + re.NumberOfCapturingGroups());
  const re2::StringPiece whole(text);
  std::string out;
  size_t pos = 0, copied = 0;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, m.data(), static_cast<int>(m.size()))) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    const size_t end = start + m[0].size();
    out.append(text, copied, start - copied);
    emit(m, out);
    copied = pos = end;
    // None of the patterns matches empty text; should one ever, the scan still moves on.
    if (start == end) {
      if (end == text.size()) break;
      pos += sv::decodeRune(std::string_view(text).substr(end)).width;
    }
  }
  out.append(text, copied);
  return out;
}

void expand(std::string_view tmpl, const Groups& m, std::string& out) {
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl.substr(i, 2) == "${" && i + 3 < tmpl.size() && tmpl[i + 3] == '}' &&
        tmpl[i + 2] >= '0' && tmpl[i + 2] <= '9') {
      const size_t g = static_cast<size_t>(tmpl[i + 2] - '0');
      if (g < m.size()) out.append(m[g].data(), m[g].size());
      i += 3;
    } else {
      out += tmpl[i];
    }
  }
}

// The four numbers of a dotted-decimal IPv4 address (each 0 to 255, no leading zeros).
std::optional<std::array<unsigned, 4>> parseIPv4(std::string_view s) {
  std::array<unsigned, 4> parts{};
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') v = v * 10 + unsigned(s[n++] - '0');
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    parts[i] = v;
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return parts;
}

// Addresses that say nothing about where someone is: private, loopback, link-local and the
// unspecified one; also anything that is not an address at all.
bool harmlessAddress(std::string_view s) {
  auto ip = parseIPv4(s);
  if (!ip) return true;
  const auto [a, b, c, d] = *ip;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || a == 127 ||
         (a == 169 && b == 254) || (a == 0 && b == 0 && c == 0 && d == 0);
}

// Each byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const sv::DecodedRune r = sv::decodeRune(s);
    if (r.rune == sv::kRuneError && r.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data(), r.width);
    }
    s.remove_prefix(r.width);
  }
  return out;
}

// The byte offset of code point n of valid UTF-8 text s (its size when n is past the end).
size_t offsetOf(std::string_view s, size_t n) {
  size_t at = 0;
  for (; n > 0 && at < s.size(); --n) at += sv::decodeRune(s.substr(at)).width;
  return at;
}

}  // namespace

std::string redactSensitive(std::string_view text) {
  const compiled& c = patterns();
  // The patterns see invalid bytes as U+FFFD, as a decoder of the text would.
  std::string s = validUTF8(text);
  for (size_t i = 0; i < std::size(kRules); ++i) {
    s = replaceAll(*c.rules[i], s, [&](const Groups& m, std::string& out) {
      expand(kRules[i].replacement, m, out);
    });
  }
  return replaceAll(*c.address, s, [](const Groups& m, std::string& out) {
    const std::string_view found(m[0].data(), m[0].size());
    out += harmlessAddress(found) ? found : std::string_view("[REDACTED_IP]");
  });
}

std::string clean(std::string_view text, size_t limit) {
  const std::string_view trimmed = sv::trimSpace(text);
  if (trimmed.empty()) return {};
  std::string s = redactSensitive(trimmed);
  const size_t count = sv::runeCount(s);
  if (count <= limit) return s;
  const size_t markerLength = sv::runeCount(kTruncationMarker);
  if (limit < markerLength) return s.substr(0, offsetOf(s, limit));
  const size_t room = limit - markerLength;
  const size_t head = room * 6 / 10;
  const size_t tail = room - head;
  std::string out = s.substr(0, offsetOf(s, head));
  out += kTruncationMarker;
  out += s.substr(offsetOf(s, count - tail));
  return out;
}

}  // namespace skelvane
