// Any bytes through path and query escaping, form encoding and unescaping. Escaped text holds
// only the characters its place allows and unescapes to the input; a form reads back, pair by
// pair, to the keys and values it was made of, which is how the sign-in callback reads the
// query the browser brings back; unescaping any text never crashes and never grows it.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/urlescape.h"

namespace {

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool upperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Every % of escaped text starts a well-formed escape, and every other character is one
// the place allows.
void checkEscaped(const std::string& out, std::string_view alsoKept, const char* rule) {
  for (size_t i = 0; i < out.size(); i++) {
    const char c = out[i];
    if (c == '%') {
      fuzz::require(i + 2 < out.size() && upperHex(out[i + 1]) && upperHex(out[i + 2]), rule,
                    out);
      i += 2;
    } else {
      fuzz::require(unreserved(c) || alsoKept.find(c) != std::string_view::npos, rule, out);
    }
  }
}

void checkEscapes(const std::string& s) {
  const std::string p = sv::pathEscape(s);
  checkEscaped(p, ":@&=+$", "a path segment holds only allowed characters");
  auto pb = sv::unescape(p, false);
  fuzz::require(pb && *pb == s, "a path segment unescapes to its input", p);

  const std::string q = sv::queryEscape(s);
  checkEscaped(q, "+", "a query component holds only allowed characters");
  fuzz::require(q.find(' ') == std::string::npos, "a query component has no space", q);
  auto qb = sv::unescape(q, true);
  fuzz::require(qb && *qb == s, "a query component unescapes to its input", q);
}

void checkUnescape(const std::string& s) {
  for (bool plus : {true, false}) {
    auto u = sv::unescape(s, plus);
    if (s.find('%') == std::string::npos) fuzz::require(u.has_value(), "text without % unescapes");
    if (!u) continue;
    fuzz::require(u->size() <= s.size(), "unescaping never grows text", s);
    if (!plus && s.find('%') == std::string::npos)
      fuzz::require(*u == s, "text without escapes is kept as it is", s);
    auto again = sv::unescape(sv::queryEscape(*u), true);
    fuzz::require(again && *again == *u, "unescaped text escapes and reads back", s);
  }
}

// The fields as alternating keys and values, made into a form and read back.
void checkForm(const std::vector<std::string>& fields) {
  std::map<std::string, std::vector<std::string>> form;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) form[fields[i]].push_back(fields[i + 1]);
  const std::string text = sv::encodeValues(form);
  std::map<std::string, std::vector<std::string>> back;
  std::string lastKey;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    const size_t eq = pair.find('=');
    fuzz::require(eq != std::string_view::npos, "every pair of a form has an =", text);
    auto k = sv::unescape(pair.substr(0, eq), true);
    auto v = sv::unescape(pair.substr(eq + 1), true);
    fuzz::require(k && v, "every pair of a form unescapes", text);
    fuzz::require(back.empty() || lastKey <= *k, "form keys come in byte order", text);
    lastKey = *k;
    back[*k].push_back(*v);
  }
  fuzz::require(back == form, "a form reads back to its keys and values", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string whole(fuzz::text(data, size));
  checkEscapes(whole);
  checkUnescape(whole);
  checkForm(fuzz::split(whole));
  return 0;
}
