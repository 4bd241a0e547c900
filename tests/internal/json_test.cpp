/*
 * Checks JSON quoting, number formatting, struct encoding, indented and compact output, and
 * parsing. Part of the expected text comes from recorded vector files, matched by field or by case
 * name, and the rest stands inline. For the indent cases, structs described by Fields
 * specializations pass through encode into a Value, which is then written both ways and compared
 * with the recording. The parse tests pin down integer precision, the nesting limit and the exact
 * error texts.
 */
#include "internal/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "internal/record.h"
#include "tests/vector_cases.h"

namespace sv::json {
namespace {

using sv::testutil::bytesField;
using sv::testutil::loadVectors;

// The search resumes after the inserted text, so a replacement that contains the search string is
// not replaced again. The search string must not be empty: it would match at each position and the
// loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

TEST(JsonQuote, RecordedCases) {
  const auto cases = loadVectors("json_string.jsonl");
  // The exact count makes a shortened vector file fail instead of quietly testing less.
  ASSERT_EQ(cases.size(), 60u);
  for (const auto& c : cases) {
    const std::string input = bytesField(c, "input");
    SCOPED_TRACE(c.dump());
    std::string want = c["output"], wantNoHTML = c["output_no_html_escape"];
    // Cases with a note are answered the newer way: \b and \f rather than \u0008, \u000c.
    if (c.contains("note")) {
      // The pointers let the loop rewrite both expected strings in place. The search text is the
      // six-character escape as written in JSON, not the control character.
      for (std::string* w : {&want, &wantNoHTML})
        *w = replaceAll(replaceAll(*w, "\\u0008", "\\b"), "\\u000c", "\\f");
    }
    EXPECT_EQ(quote(input), want);
    // Passing false turns off the escaping of HTML characters, which is on by default.
    EXPECT_EQ(quote(input, false), wantNoHTML);
  }
}

TEST(JsonQuote, BackspaceAndFormFeed) {
  EXPECT_EQ(quote("\b\f"), R"("\b\f")");
}

TEST(JsonNumber, RecordedCases) {
  const auto cases = loadVectors("json_number.jsonl");
  ASSERT_EQ(cases.size(), 35u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    const std::string type = c["type"], input = c["input"];
    Value v;
    if (type == "float64") {
      // The double is rebuilt from its hexadecimal bit pattern, so no decimal conversion can alter
      // the value under test.
      v = std::bit_cast<double>(std::stoull(c["bits"].get<std::string>(), nullptr, 16));
    } else if (type == "int64") {
      // Signed and unsigned input are stored as different kinds of number, so a uint64 above
      // 9223372036854775807 keeps its value.
      v = static_cast<int64_t>(std::stoll(input));
    } else {
      v = static_cast<uint64_t>(std::stoull(input));
    }
    auto got = marshal(v);
    // A null error in the recording means the number must format; otherwise the message has to
    // match exactly.
    if (c["error"].is_null()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c["output"].get<std::string>());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c["error"].get<std::string>());
    }
  }
}

TEST(JsonNumber, InfinityNegativeZeroAndFractions) {
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity()).error().message(),
            "json: unsupported value: +Inf");
  EXPECT_EQ(*formatNumber(-0.0), "-0");
  // Small values switch to an exponent with the digits normalised, so 123e-20 prints as 1.23e-18,
  // while 0.000123 stays in plain notation.
  EXPECT_EQ(*formatNumber(123e-20), "1.23e-18");
  EXPECT_EQ(*formatNumber(0.000123), "0.000123");
  // A NaN deep inside a document fails the whole document.
  EXPECT_FALSE(marshalIndent(Value{{"a", {1, std::nan("")}}}).ok());
}

// Each recorded MarshalIndent case, built by hand in the types this program uses for it.
struct Inner {
  int A = 0;
};
// Fields<OmitAll> marks the members omitEmpty except Untagged, so the all-zero case shows which
// values drop out. Arr0 is empty and Arr2 holds two zeros, which tells an empty list from a list
// of zero elements.
struct OmitAll {
  std::string S;
  int I = 0;
  double F = 0;
  bool B = false;
  std::vector<std::string> Sl;
  std::map<std::string, int> M;
  std::optional<int> P;
  Inner St;
  Time T;
  Raw Any;
  std::vector<int> Arr0;
  std::vector<int> Arr2 = {0, 0};
  std::optional<Inner> StPtr;
  std::string Bytes;  // already base64
  std::string Untagged;
};
// The optional wrappers keep a missing list, map, number or string apart from an empty or zero
// one. The two NoOmit cases below cover both states.
struct NoOmit {
  std::string S;
  int I = 0;
  bool B = false;
  std::optional<std::vector<std::string>> Sl;
  std::optional<std::map<std::string, int>> M;
  std::optional<int> P;
  Inner St;
  Raw Any;
  std::optional<std::string> Bytes;  // base64, null when absent
};
struct Empty {};

}  // namespace

// The unnamed namespace is closed before the specializations and reopened after them, because a
// template can only be specialized in a namespace that encloses it.
template <>
struct Fields<Inner> {
  // A tuple is used because pointers to members of different types cannot share one array.
  static constexpr auto list = std::make_tuple(field("a", &Inner::A));
};
template <>
struct Fields<Empty> {
  static constexpr auto list = std::make_tuple();
};
template <>
struct Fields<OmitAll> {
  static constexpr auto list = std::make_tuple(
      field("s", &OmitAll::S, omitEmpty), field("i", &OmitAll::I, omitEmpty),
      field("f", &OmitAll::F, omitEmpty), field("b", &OmitAll::B, omitEmpty),
      field("sl", &OmitAll::Sl, omitEmpty), field("m", &OmitAll::M, omitEmpty),
      field("p", &OmitAll::P, omitEmpty), field("st", &OmitAll::St, omitEmpty),
      field("t", &OmitAll::T, omitEmpty), field("any", &OmitAll::Any, omitEmpty),
      field("arr0", &OmitAll::Arr0, omitEmpty), field("arr2", &OmitAll::Arr2, omitEmpty),
      field("st_ptr", &OmitAll::StPtr, omitEmpty), field("bytes", &OmitAll::Bytes, omitEmpty),
      field("Untagged", &OmitAll::Untagged));
};
template <>
struct Fields<NoOmit> {
  static constexpr auto list = std::make_tuple(
      field("s", &NoOmit::S), field("i", &NoOmit::I), field("b", &NoOmit::B),
      field("sl", &NoOmit::Sl), field("m", &NoOmit::M), field("p", &NoOmit::P),
      field("st", &NoOmit::St), field("any", &NoOmit::Any), field("bytes", &NoOmit::Bytes));
};

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed encode
// the test goes on with a null Value.
template <class T>
Value encoded(const T& v) {
  auto r = encode(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : Value();
}

// The keys must equal the name fields of json_indent.jsonl, since JsonIndent finds the builder by
// that name. The values are functions, so a document is built when its case runs.
std::map<std::string, std::function<Value()>> indentCases() {
  return {
      {"nil slice", [] { return encoded(std::optional<std::vector<int>>()); }},
      {"nil map", [] { return encoded(std::optional<std::map<std::string, int>>()); }},
      {"empty map", [] { return encoded(std::map<std::string, int>()); }},
      {"empty struct", [] { return encoded(Empty{}); }},
      {"nil byte slice vs empty byte slice",
       [] {
         // Tells apart an absent string, an empty one and one with content; aGk= is the base64 of
         // "hi".
         return encoded(std::map<std::string, std::optional<std::string>>{
             {"nil", std::nullopt}, {"empty", ""}, {"hi", "aGk="}});
       }},
      {"nested map with sorted keys",
       [] {
         Value list = {1, "two", 3.5, true, nullptr};
         Value nested = Value::object();
         // Value::object() is needed here, as a default Value is null and not an empty object.
         nested["empty"] = Value::object();
         nested["list"] = list;
         Value v = Value::object();
         v["count"] = 2;
         v["meta"] = Value::object();
         v["name"] = "web";
         v["nested"] = nested;
         v["tags"] = Value::array();
         return v;
       }},
      {"integer map keys sort as strings",
       [] {
         std::map<std::string, std::string> m;
         // The int map yields -1, 9, 10, 100, but once the keys are strings their order is "-1",
         // "10", "100", "9".
         for (auto [k, v] : std::map<int, const char*>{{10, "a"}, {9, "b"}, {-1, "c"}, {100, "d"}})
           m[std::to_string(k)] = v;
         return encoded(m);
       }},
      {"floats and html inside indent",
       [] {
         Value v = Value::object();
         v["html"] = "<b>&</b>";
         v["nums"] = Value::array({1.0, 1e21, -0.0, 0.000001, 1e-7});
         return v;
       }},
      {"omitempty struct, all zero", [] { return encoded(OmitAll{}); }},
      {"omitempty struct, all set",
       [] {
         // Arr0 is left empty, so even this case has a member without a value. AP8= is the base64
         // of the bytes 00 and ff.
         OmitAll o;
         o.S = "x", o.I = -1, o.F = 0.5, o.B = true, o.Sl = {"a"}, o.M = {{"k", 1}}, o.P = 7;
         o.St.A = 3, o.T = Time::unix(1709622489, 0), o.Any.value = "v", o.Arr2 = {1, 2};
         o.StPtr = Inner{4}, o.Bytes = "AP8=", o.Untagged = "u";
         return encoded(o);
       }},
      {"no omitempty, all zero", [] { return encoded(NoOmit{}); }},
      {"no omitempty, empty but non-nil",
       [] {
         NoOmit o;
         // emplace() without arguments creates an empty list and map, and P holds a zero, so these
         // members are present though they carry nothing.
         o.Sl.emplace(), o.M.emplace(), o.P = 0, o.Any.value = nlohmann::json::object();
         o.Bytes = "";
         return encoded(o);
       }},
      {"embedded struct, '-', '-,', ',string', unexported field",
       [] {
         // The object is put together by hand with no Fields list behind it, so this case tests
         // the writers and not encode. Numbers and booleans meant as text go in as strings.
         Value v = Value::object();
         v["e1"] = "e", v["E2"] = 2, v["-"] = "d", v["as_string"] = "5";
         v["bool_string"] = "true", v["NoTag"] = "n", v["renamed"] = "r";
         return v;
       }},
  };
}

TEST(JsonIndent, RecordedCases) {
  const auto cases = loadVectors("json_indent.jsonl");
  ASSERT_EQ(cases.size(), 13u);
  const auto builders = indentCases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto it = builders.find(c["name"]);
    // A recorded case without a builder stops the test here, before the iterator is dereferenced.
    ASSERT_NE(it, builders.end());
    const Value v = it->second();
    EXPECT_EQ(*marshalIndent(v), c["output"].get<std::string>());
    EXPECT_EQ(*marshal(v), c["compact"].get<std::string>());
  }
}

TEST(JsonIndent, CustomIndent) {
  Value v = Value::object();
  v["a"] = Value::array({1});
  // The indent string is repeated once per level: one tab before the key at depth 1, two before
  // the array element at depth 2.
  EXPECT_EQ(*marshalIndent(v, "\t"), "{\n\t\"a\": [\n\t\t1\n\t]\n}");
}

TEST(JsonParse, KeepsIntegersExact) {
  auto j = parse(R"([9007199254740993, -9223372036854775808, 18446744073709551615, 1.5])");
  ASSERT_TRUE(j.ok()) << j.error().message();
  // This is 2^53 + 1, which a double cannot hold; a parser going through double would give
  // 9007199254740992.
  EXPECT_EQ((*j)[0].get<int64_t>(), 9007199254740993);
  EXPECT_EQ((*j)[1].get<int64_t>(), std::numeric_limits<int64_t>::min());
  // The value is too large for int64_t, so it has to be read as unsigned.
  EXPECT_EQ((*j)[2].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ((*j)[3].get<double>(), 1.5);
  // Beyond 64 bits an integer becomes the nearest double.
  auto big = parse("123456789012345678901");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big->is_number_float());
  EXPECT_EQ(big->get<double>(), 123456789012345678901.0);
}

TEST(JsonParse, DepthLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(1000)).ok());
  auto deep = parse(nested(1001));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "parse error: nesting deeper than 1000 levels");
  // The innermost empty object is the third level, over the limit of 2. In the next line a number
  // takes its place, and numbers add no level.
  EXPECT_FALSE(parse(R"({"a":{"b":{}}})", 2).ok());
  EXPECT_TRUE(parse(R"({"a":{"b":1}})", 2).ok());
}

TEST(JsonParse, HostileInputsAreErrors) {
  struct Case {
    std::string name, text, error;
  };
  // The depth limit is met before the missing brackets are noticed, so the first two inputs report
  // nesting and not a truncated document. Range errors point at the last byte of the number: in
  // [1e999999] it fills bytes 2 to 9, hence byte 9, and a million digits after the bracket end at
  // byte 1000001.
  const std::vector<Case> cases = {
      {"100000 open brackets", std::string(100000, '['),
       "parse error: nesting deeper than 1000 levels"},
      {"100000 open objects",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += R"({"a":)";
         return s;
       }(),
       "parse error: nesting deeper than 1000 levels"},
      {"exponent beyond double", "[1e999999]", "parse error at byte 9: number out of range"},
      {"a million digits", "[" + std::string(1000000, '9') + "]",
       "parse error at byte 1000001: number out of range"},
      {"invalid UTF-8 in string", "\"a\xff\"",
       "parse error at line 1, column 3: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {"lone surrogate escape", R"("\ud800")",
       "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"truncated", R"({"a": [1, 2)",
       "parse error at line 1, column 12: syntax error while parsing array - unexpected end of "
       "input; expected ']'"},
      {"empty", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"two documents", "1 2",
       "parse error at line 1, column 3: syntax error while parsing value - unexpected number "
       "literal; expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace sv::json
