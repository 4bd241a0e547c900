/*
 * Checks how encode, marshal and decodeText carry plain structs to JSON and back, led by Fields
 * specializations that pair each key with a member pointer. Those cannot be declared inside the
 * unnamed namespace, so it is closed and reopened around them, and each stands before the code
 * that encodes or decodes its record. Encoding runs through text(), which yields either the JSON
 * or the error as a string. Decoding works on an existing target, so several tests start from a
 * filled record and check what survives. The final tests replay the time cases recorded in
 * rfc3339.jsonl.
 */
#include "internal/record.h"

#include <gtest/gtest.h>

#include "tests/vector_cases.h"

namespace sv::json {
namespace {

struct RecordInner {
  int64_t N = 0;
  bool operator==(const RecordInner&) const = default;
};

// One member of every supported kind.
struct Every {
  std::string S;
  bool B = false;
  int I = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  double F = 0;
  Time T;
  RecordInner In;
  std::optional<std::string> OptS;
  std::optional<Time> OptT;
  std::optional<RecordInner> OptIn;
  std::vector<std::string> List;
  std::optional<std::vector<int>> OptList;
  std::map<std::string, std::string> Map;
  std::optional<std::map<std::string, int64_t>> OptMap;
  std::vector<RecordInner> Inners;
  Raw Any;
  // Compares member by member, which lets the round trip and the absent-key test check the whole
  // record at once.
  bool operator==(const Every&) const = default;
};

// The same kinds, each omitted when empty.
struct Sparse {
  std::string S;
  bool B = false;
  int64_t I64 = 0;
  double F = 0;
  Time T;
  RecordInner In;
  std::optional<int> OptI;
  std::optional<Time> OptT;
  std::vector<std::string> List;
  std::optional<std::vector<int>> OptList;
  std::optional<std::map<std::string, int64_t>> OptMap;
  Raw Any;
};

// Embeds Inner: its keys stand beside the record's own.
struct Outer : RecordInner {
  std::string Name;
};

}  // namespace

template <>
struct Fields<RecordInner> {
  static constexpr auto list = std::make_tuple(field("n", &RecordInner::N));
};
template <>
struct Fields<Every> {
  // The order of this tuple is the order of the keys in the output, and the two expected texts
  // below depend on it.
  static constexpr auto list = std::make_tuple(
      field("s", &Every::S), field("b", &Every::B), field("i", &Every::I),
      field("i64", &Every::I64), field("u64", &Every::U64), field("f", &Every::F),
      field("t", &Every::T), field("in", &Every::In), field("optS", &Every::OptS),
      field("optT", &Every::OptT), field("optIn", &Every::OptIn), field("list", &Every::List),
      field("optList", &Every::OptList), field("map", &Every::Map), field("optMap", &Every::OptMap),
      field("inners", &Every::Inners), field("any", &Every::Any));
};
template <>
struct Fields<Sparse> {
  static constexpr auto list = std::make_tuple(
      field("s", &Sparse::S, omitEmpty), field("b", &Sparse::B, omitEmpty),
      field("i64", &Sparse::I64, omitEmpty), field("f", &Sparse::F, omitEmpty),
      field("t", &Sparse::T, omitEmpty), field("in", &Sparse::In, omitEmpty),
      field("optI", &Sparse::OptI, omitEmpty), field("optT", &Sparse::OptT, omitEmpty),
      field("list", &Sparse::List, omitEmpty), field("optList", &Sparse::OptList, omitEmpty),
      field("optMap", &Sparse::OptMap, omitEmpty), field("any", &Sparse::Any, omitEmpty));
};

template <>
struct Fields<Outer> {
  // The fields of RecordInner are put first, so "n" is written before "name" and on the same
  // level, not in a nested object.
  static constexpr auto list = std::tuple_cat(embed<Outer>(Fields<RecordInner>::list),
                                              std::make_tuple(field("name", &Outer::Name)));
};

namespace {

template <class T>
std::string text(const T& v) {
  auto e = encode(v);
  // A failure to encode is returned as text, so a test can compare it like any other result. The
  // recorded time cases rely on this prefix.
  if (!e) return "encode error: " + e.error().message();
  return *marshal(*e);
}

constexpr std::string_view kEveryDefault =
    R"({"s":"","b":false,"i":0,"i64":0,"u64":0,"f":0,"t":"0001-01-01T00:00:00Z","in":{"n":0},)"
    R"("optS":null,"optT":null,"optIn":null,"list":[],"optList":null,"map":{},"optMap":null,)"
    R"("inners":[],"any":null})";

// The numbers sit where precision is lost: both 64-bit limits, and 9007199254740993, which is 2^53
// + 1 and has no exact double. A detour through floating point would change them.
constexpr std::string_view kEveryFilled =
    R"({"s":"a\u003cb","b":true,"i":-7,"i64":-9223372036854775808,"u64":18446744073709551615,)"
    R"("f":0.1,"t":"2024-03-05T07:08:09.5+01:00","in":{"n":9007199254740993},"optS":"",)"
    R"("optT":"2024-03-05T07:08:09Z","optIn":{"n":0},"list":["x",""],"optList":[],)"
    R"("map":{"a":"1","b":"2"},"optMap":{},"inners":[{"n":1},{"n":2}],"any":{"k":[1,null]}})";

TEST(Record, EmbeddedKeysStandBesideTheRecordsOwn) {
  Outer o;
  o.N = 3;
  o.Name = "x";
  EXPECT_EQ(text(o), R"({"n":3,"name":"x"})");
  Outer back;
  // The keys come in another order than the declared one, and "extra" matches no field; neither
  // may matter.
  ASSERT_FALSE(decodeText(R"({"name":"y","n":-4,"extra":1})", back));
  EXPECT_EQ(back.N, -4);
  EXPECT_EQ(back.Name, "y");
}

TEST(Record, EncodesDefaultsInDeclaredOrder) {
  // An absent optional is written as null, whereas an empty list or map that is not optional is
  // written as [] or {}.
  EXPECT_EQ(text(Every{}), kEveryDefault);
}

TEST(Record, RoundTripsEveryKind) {
  Every e;
  ASSERT_FALSE(decodeText(kEveryFilled, e));
  EXPECT_EQ(e.S, "a<b");
  EXPECT_EQ(e.I64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(e.U64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(e.In.N, 9007199254740993);
  // 07:08:09.5 at +01:00 is 06:08:09.5 UTC, which is 1709618889 seconds and 500,000,000
  // nanoseconds. The offset of 3600 seconds is kept beside the instant, so the text comes back
  // with +01:00.
  EXPECT_EQ(e.T, Time::unix(1709618889, 500'000'000));
  EXPECT_EQ(e.T.offset, 3600);
  // An empty string that is present must not turn into an absent one; the empty list below
  // likewise.
  EXPECT_EQ(e.OptS, std::optional<std::string>(""));
  EXPECT_EQ(e.OptList, std::optional<std::vector<int>>(std::vector<int>{}));
  EXPECT_EQ(e.Inners, (std::vector<RecordInner>{{1}, {2}}));
  EXPECT_EQ(e.Any.value, nlohmann::json::parse(R"({"k":[1,null]})"));
  EXPECT_EQ(text(e), kEveryFilled);

  Every back;
  ASSERT_FALSE(decodeText(text(e), back));
  EXPECT_EQ(back, e);
}

TEST(Record, AbsentNullAndEmptyDecodeDifferently) {
  Every filled;
  ASSERT_FALSE(decodeText(kEveryFilled, filled));

  // Starting from a filled record makes a member that was wrongly reset visible.
  Every e = filled;
  ASSERT_FALSE(decodeText(R"({"unknown":{"deep":[1]}})", e));
  EXPECT_EQ(e, filled) << "absent and unknown keys change nothing";

  // What null does depends on the kind: plain values, the time and the nested record keep what
  // they had, optionals become absent, the list and the map become empty, and the raw member
  // becomes null.
  ASSERT_FALSE(decodeText(R"({"s":null,"b":null,"i":null,"t":null,"in":null,"optS":null,)"
                          R"("optT":null,"optIn":null,"list":null,"optList":null,"map":null,)"
                          R"("optMap":null,"any":null})",
                          e));
  EXPECT_EQ(e.S, filled.S);
  EXPECT_EQ(e.B, filled.B);
  EXPECT_EQ(e.I, filled.I);
  EXPECT_EQ(e.T, filled.T);
  EXPECT_EQ(e.In, filled.In);
  EXPECT_FALSE(e.OptS || e.OptT || e.OptIn || e.OptList || e.OptMap);
  EXPECT_TRUE(e.List.empty());
  EXPECT_TRUE(e.Map.empty());
  EXPECT_TRUE(e.Any.value.is_null());

  Every empty;
  // The optionals are present with nothing in them. If decoding had left them absent, text() would
  // give "null" for each.
  ASSERT_FALSE(decodeText(R"({"optList":[],"optMap":{}})", empty));
  EXPECT_EQ(text(empty.OptList) + text(empty.OptMap), "[]{}");
}

TEST(Record, MapDecodingKeepsOtherEntries) {
  Every e;
  e.Map = {{"keep", "1"}, {"over", "2"}};
  // Decoding a map merges by key: "over" goes from 2 to 3, "new" is added, and "keep" stays
  // although the input does not name it.
  ASSERT_FALSE(decodeText(R"({"map":{"over":"3","new":"4"}})", e));
  EXPECT_EQ(e.Map,
            (std::map<std::string, std::string>{{"keep", "1"}, {"over", "3"}, {"new", "4"}}));
}

TEST(Record, OmitEmpty) {
  // omitEmpty has no effect on the time and the nested record: they are written even when they
  // hold their defaults.
  EXPECT_EQ(text(Sparse{}), R"({"t":"0001-01-01T00:00:00Z","in":{"n":0}})");

  Sparse s;
  s.OptList.emplace();  // present but empty: omitted like an absent one
  s.OptMap.emplace();
  // An empty object in the raw member is still written, unlike the default null, which is left
  // out.
  s.Any.value = nlohmann::json::object();
  s.OptI = 0;  // a reference to zero is not empty
  s.OptT = Time();
  EXPECT_EQ(text(s),
            R"({"t":"0001-01-01T00:00:00Z","in":{"n":0},"optI":0,"optT":"0001-01-01T00:00:00Z",)"
            R"("any":{}})");

  // Starts over so that nothing set above shows up in the next output.
  s = Sparse{};
  // Emptiness is judged by the container and not by its elements, so a list holding a single 0 and
  // a map holding k with 0 are both written.
  s.S = "x", s.B = true, s.I64 = -1, s.F = -0.5, s.List = {"a"}, s.OptList = {{0}};
  s.OptMap = {{{"k", 0}}};
  EXPECT_EQ(text(s), R"({"s":"x","b":true,"i64":-1,"f":-0.5,"t":"0001-01-01T00:00:00Z",)"
                     R"("in":{"n":0},"list":["a"],"optList":[0],"optMap":{"k":0}})");
}

TEST(Record, WrongTypesAreErrors) {
  struct Case {
    std::string json, error;
  };
  // The int member is reported as int32, so 3000000000 is over its maximum of 2147483647.
  // 12345678901234567890 fits uint64 but not int64. 123456789012345678901 fits neither and is
  // parsed as a double, which is why the message shows it rounded. A path joins nested names and
  // map keys with dots, as in optMap.k, but gives no index for a list element, as in inners.n.
  const std::vector<Case> cases = {
      {R"({"s":1})", "json: cannot unmarshal number 1 into field s of type string"},
      {R"({"b":"true"})", "json: cannot unmarshal string into field b of type bool"},
      {R"({"i":1.5})", "json: cannot unmarshal number 1.5 into field i of type int32"},
      {R"({"i":3000000000})",
       "json: cannot unmarshal number 3000000000 into field i of type int32"},
      {R"({"i64":12345678901234567890})",
       "json: cannot unmarshal number 12345678901234567890 into field i64 of type int64"},
      {R"({"i64":123456789012345678901})",
       "json: cannot unmarshal number 123456789012345680000 into field i64 of type int64"},
      {R"({"u64":-1})", "json: cannot unmarshal number -1 into field u64 of type uint64"},
      {R"({"f":"0"})", "json: cannot unmarshal string into field f of type float64"},
      {R"({"in":{"n":true}})", "json: cannot unmarshal bool into field in.n of type int64"},
      {R"({"inners":[{"n":"x"}]})",
       "json: cannot unmarshal string into field inners.n of type int64"},
      {R"({"optMap":{"k":[]}})", "json: cannot unmarshal array into field optMap.k of type int64"},
      {R"({"list":{}})", "json: cannot unmarshal object into field list of type array"},
      {R"({"map":[]})", "json: cannot unmarshal array into field map of type object"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {R"({"t":5})", "Time.UnmarshalJSON: input is not a JSON string"},
      {R"({"t":"2024-03-05"})",
       R"(parsing time "2024-03-05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {R"({"s":"x")",
       "parse error at line 1, column 9: syntax error while parsing object - "
       "unexpected end of input; expected '}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Every e;
    Error err = decodeText(c.json, e);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.error);
  }
}

TEST(Record, FloatMemberTakesIntegers) {
  Every e;
  // The same number is refused for the int64 member above. A double takes it, rounded to the
  // nearest value, just as the literal below is.
  ASSERT_FALSE(decodeText(R"({"f":12345678901234567890})", e));
  EXPECT_EQ(e.F, 12345678901234567890.0);
}

// Times inside JSON, as the recorded cases write and read them.
struct ZeroTimeOmit {
  Time T;
};
struct NilTime {
  std::optional<Time> T;
};
struct NilTimeOmit {
  std::optional<Time> T;
};

}  // namespace

template <>
struct Fields<ZeroTimeOmit> {
  static constexpr auto list = std::make_tuple(field("t", &ZeroTimeOmit::T, omitEmpty));
};
template <>
struct Fields<NilTime> {
  static constexpr auto list = std::make_tuple(field("t", &NilTime::T));
};
template <>
struct Fields<NilTimeOmit> {
  static constexpr auto list = std::make_tuple(field("t", &NilTimeOmit::T, omitEmpty));
};

namespace {

TEST(RecordTime, RecordedMarshalCases) {
  // The keys must equal the recorded descriptions letter for letter, since they are the only link
  // between a case and the code that builds its value. 253402300800 is the first second of the
  // year 10000, just past the last year that has four digits.
  const std::map<std::string, std::function<std::string()>> builders = {
      {"zero time.Time", [] { return text(Time()); }},
      {"zero time.Time field with omitempty (a struct is never empty)",
       [] { return text(ZeroTimeOmit{}); }},
      {"nil *time.Time field", [] { return text(NilTime{}); }},
      {"nil *time.Time field with omitempty", [] { return text(NilTimeOmit{}); }},
      {"time with whole seconds in UTC", [] { return text(Time::unix(1709622489, 0)); }},
      {"year 10000", [] { return text(Time::unix(253402300800, 0)); }},
  };
  int n = 0;
  for (const auto& c : sv::testutil::loadVectors("rfc3339.jsonl")) {
    // The recorded file serves several operations, so the others are skipped here.
    if (c["op"] != "json_marshal") continue;
    ++n;
    SCOPED_TRACE(c["desc"].get<std::string>());
    auto it = builders.find(c["desc"]);
    ASSERT_NE(it, builders.end());
    // A null output marks a case recorded as failing. The expected text then gets the same prefix
    // that text() puts before an error.
    const std::string want = c["output"].is_null()
                                 ? "encode error: " + c["error"].get<std::string>()
                                 : c["output"].get<std::string>();
    EXPECT_EQ(it->second(), want);
  }
  // The exact count catches recorded cases that went missing or were renamed, which the filter
  // above would pass over silently.
  EXPECT_EQ(n, 6);
}

std::string describe(const Time& t) {
  return formatRFC3339Nano(t);
}
std::string describe(const std::optional<Time>& t) {
  return t ? formatRFC3339Nano(*t) : "nil";
}

// Takes the target by value as the starting state and describes it after decoding, even when
// decoding failed, so the case also fixes what a failed decode leaves behind.
template <class T>
void checkUnmarshal(const nlohmann::json& c, T target) {
  Error err = decodeText(c["json"].get<std::string>(), target);
  std::string wantError = c["error"].is_null() ? "" : c["error"].get<std::string>();
  std::string wantAfter = c["after"];
  // Cases with a note are answered the newer way: a non-string is refused before parsing
  // and leaves the target alone, and a string is parsed without its quotes.
  if (c.contains("note")) {
    if (c["json"].get<std::string>().front() == '"') {
      wantError = R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")";
    } else {
      wantError = "Time.UnmarshalJSON: input is not a JSON string";
      wantAfter = c["before"];
    }
  }
  // When no error is expected, wantError is empty, so the message has to be empty too.
  EXPECT_EQ(err.message(), wantError);
  EXPECT_EQ(describe(target), wantAfter);
}

TEST(RecordTime, RecordedUnmarshalCases) {
  int n = 0;
  for (const auto& c : sv::testutil::loadVectors("rfc3339.jsonl")) {
    if (c["op"] != "json_unmarshal") continue;
    ++n;
    SCOPED_TRACE(c["desc"].get<std::string>());
    const std::string before = c["before"];
    // The recorded target type picks the member kind: a pointer becomes an optional that starts
    // absent, anything else a plain time that starts at the recorded value.
    if (c["target"] == "*time.Time") {
      ASSERT_EQ(before, "nil");
      checkUnmarshal(c, std::optional<Time>());
    } else {
      auto t = parseRFC3339Nano(before);
      ASSERT_TRUE(t.ok());
      checkUnmarshal(c, *t);
    }
  }
  EXPECT_EQ(n, 7);
}

}  // namespace
}  // namespace sv::json
