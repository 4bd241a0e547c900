/*
 * Turns nlohmann documents into JSON text and JSON text back into documents. On the way out,
 * marshal and marshalIndent share a Writer that walks the tree recursively and appends to one
 * string; strings and keys pass through appendQuoted, doubles through formatNumber, and the first
 * error ends the walk and drops the partial text. On the way in, parse connects nlohmann's event
 * parser to LimitedDomBuilder, which counts open containers, forwards events to the library's
 * builder and keeps the message when it stops the parse. Failures reach the caller as an Error
 * inside the Result.
 */
#include "internal/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace sv::json {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there does not
// start one (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t utf8Length(std::string_view s, size_t i) {
  // Reading past the end gives 0, which is not a continuation byte and lies outside the
  // second-byte ranges below, so a sequence cut short by the end of s is invalid without separate
  // length checks.
  auto at = [&](size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  const unsigned b = at(i);
  // C0 and C1 could only begin overlong two-byte forms, so the leads start at C2.
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // Two leads narrow the second byte: E0 needs at least A0, or the value would fit in two bytes,
    // and ED at most 9F, because ED A0 would begin the surrogates at U+D800.
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(i + 1) >= lo && at(i + 1) <= hi && cont(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // Likewise F0 needs at least 90 to get beyond U+FFFF, and F4 at most 8F to stay within
    // U+10FFFF.
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(i + 1) >= lo && at(i + 1) <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

void appendQuoted(std::string& out, std::string_view s, bool escapeHTML) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      switch (b) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(b);
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20 || (escapeHTML && (b == '<' || b == '>' || b == '&'))) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in script, so they never appear raw.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

// Holds the output of one walk. The indent is kept as a view, so its text must outlive the Writer,
// and take() moves the string out, so it comes last.
class Writer {
 public:
  Writer(std::string_view indent, bool pretty) : indent_(indent), pretty_(pretty) {}

  Error write(const Value& v, int depth) {
    using T = Value::value_t;
    switch (v.type()) {
      case T::null:
        out_ += "null";
        return {};
      case T::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return {};
      case T::number_integer:
        out_ += std::to_string(v.get<int64_t>());
        return {};
      case T::number_unsigned:
        out_ += std::to_string(v.get<uint64_t>());
        return {};
      case T::number_float: {
        auto s = formatNumber(v.get<double>());
        if (!s) return s.error();
        out_ += *s;
        return {};
      }
      case T::string:
        appendQuoted(out_, v.get_ref<const std::string&>(), true);
        return {};
      case T::array:
        // depth is the level of the container itself. Its elements sit one level deeper, and its
        // closing bracket returns to depth.
        return writeContainer(v, depth, '[', ']',
                              [&](const Value& e) { return write(e, depth + 1); });
      case T::object:
        return writeContainer(v.items(), depth, '{', '}', [&](const auto& item) {
          appendQuoted(out_, item.key(), true);
          out_ += pretty_ ? ": " : ":";
          return write(item.value(), depth + 1);
        });
      default:
        return Error::make(fmt::format("json: unsupported type: {}", v.type_name()));
    }
  }

  std::string take() { return std::move(out_); }

 private:
  template <class Range, class F>
  Error writeContainer(Range&& r, int depth, char open, char close, F&& element) {
    out_ += open;
    // Besides placing commas, first records whether the container was empty: if it still holds
    // after the loop, no line break is written and the brackets stay together.
    bool first = true;
    for (const auto& e : r) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      if (Error err = element(e)) return err;
    }
    if (!first) newline(depth);
    out_ += close;
    return {};
  }

  void newline(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    for (int i = 0; i < depth; ++i) out_ += indent_;
  }

  std::string out_;
  std::string_view indent_;
  bool pretty_;
};

Result<std::string> write(const Value& v, std::string_view indent, bool pretty) {
  Writer w(indent, pretty);
  if (Error err = w.write(v, 0)) return err;
  return w.take();
}

// Builds the document through nlohmann's own DOM builder, refusing nesting beyond a limit
// before it can exhaust memory or the stack of whoever walks the result.
class LimitedDomBuilder {
 public:
  // root is filled through a reference while events arrive, so it must outlive the builder.
  LimitedDomBuilder(nlohmann::json& root, int maxDepth) : dom_(root, false), maxDepth_(maxDepth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(nlohmann::json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(nlohmann::json::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(nlohmann::json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& v) { return dom_.key(v); }
  // enter() runs first, so a container beyond the limit is refused before the library's builder
  // creates it. Returning false makes sax_parse stop.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*lastToken*/, const Exception& ex) {
    if (ex.id == 406) {  // a number too large for a double
      error_ = fmt::format("parse error at byte {}: number out of range", position);
      return false;
    }
    // nlohmann's text, without its tag and without the token it read last, which can be
    // as long as the whole input.
    std::string_view what = ex.what();
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
    // The cut also drops what follows the token, such as the kind of token that was expected.
    if (auto p = what.find("; last read:"); p != std::string_view::npos) what = what.substr(0, p);
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // With maxDepth_ 2, [[1]] passes and [[[1]]] fails at its third bracket. depth_ is not restored
  // after a refusal because the parse ends there.
  bool enter() {
    if (++depth_ <= maxDepth_) return true;
    error_ = fmt::format("parse error: nesting deeper than {} levels", maxDepth_);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  int maxDepth_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

std::string quote(std::string_view s, bool escapeHTML) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s, escapeHTML);
  return out;
}

Result<std::string> formatNumber(double x) {
  if (std::isnan(x)) return Error::make("json: unsupported value: NaN");
  if (std::isinf(x))
    return Error::make(x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");

  // Shortest round-trip digits, laid out by hand: fixed notation from to_chars would give
  // the exact binary value's digits instead (12345678901234567168, not ...67000).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e(+|-)dd[d]
  const double a = std::fabs(x);
  // Zero is below 1e-6 but must not take the exponent form; it goes on to the fixed layout and
  // gives 0, or -0 for negative zero.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s(sci);
    // One exponent digit where it fits: 1e-7, not 1e-07.
    const size_t n = s.size();
    // In 1e-07 the 'e' is fourth from the end and a zero follows the sign. 1e-10 has no such zero,
    // and 1e-300 has its 'e' one place earlier, so both stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }

  std::string out;
  if (sci[0] == '-') out += '-', sci.remove_prefix(1);
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // 1.5e-03 has digits 15 and exp -3: "0.", then two zeros, then 15, giving 0.0015.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    // No digit falls after the point: 1.5e+03 has two digits and needs four, so two zeros follow,
    // giving 1500.
    out.append(exp + 1 - digits.size(), '0');
  } else {
    // The point goes after exp + 1 digits: 1.234e+01 splits into 12 and 34.
    out += digits.substr(0, exp + 1);
    out += '.';
    out += digits.substr(exp + 1);
  }
  return out;
}

Result<std::string> marshal(const Value& v) {
  return write(v, "", false);
}

Result<std::string> marshalIndent(const Value& v, std::string_view indent) {
  return write(v, indent, true);
}

Result<nlohmann::json> parse(std::string_view text, int maxDepth) {
  nlohmann::json root;
  LimitedDomBuilder builder(root, maxDepth);
  try {
    // A false result comes from enter() or parse_error(), both of which have set the message by
    // then. The partly built root is discarded.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) {
      return Error::make(builder.error());
    }
  } catch (const std::exception& e) {
    // Only allocation failures are expected here; the builder reports every parse error.
    return Error::make(fmt::format("parse error: {}", e.what()));
  }
  return root;
}

}  // namespace sv::json
