#include "internal/dotenv.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "internal/byte_source.h"
#include "internal/line_reader.h"

namespace sv {
namespace {

using Vars = std::map<std::string, std::string>;
// A case's outcome: the variables, or the error's whole text.
using Want = std::variant<Vars, std::string>;

std::string describeEntries(const Result<Vars>& got) {
  if (!got) return "error: " + got.error().message();
  std::string s = "{";
  for (const auto& [k, v] : *got) s += k + "=[" + v + "] ";
  return s + "}";
}

void expectParse(const std::string& input, const Want& want) {
  SCOPED_TRACE(::testing::PrintToString(input.size() > 200 ? input.substr(0, 200) + "..." : input));
  auto got = parseDotEnv(bytesSource(input));
  if (auto* vars = std::get_if<Vars>(&want)) {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *vars) << describeEntries(got);
  } else {
    ASSERT_FALSE(got) << describeEntries(got);
    EXPECT_EQ(got.error().message(), std::get<std::string>(want));
  }
}

const std::string kBadName = "want KEY=value with a valid variable name";

TEST(DotEnv, Lines) {
  struct Case {
    std::string input;
    Want want;
  };
  const Case cases[] = {
      {"", Vars{}},
      {"# only a comment\n\n   \n\t# indented comment\n", Vars{}},
      {"A=1", Vars{{"A", "1"}}},
      {"A=1\nB=2\n", Vars{{"A", "1"}, {"B", "2"}}},
      {"A=\n", Vars{{"A", ""}}},
      {"A=\"\"\n", Vars{{"A", ""}}},
      {"A=''", Vars{{"A", ""}}},
      {"NOEQUALS\n", "line 1: " + kBadName},
      {"A=1\n=value\n", "line 2: " + kBadName},
      {"  A  =  b c  \n", Vars{{"A", "b c"}}},
      {"_a1=x", Vars{{"_a1", "x"}}},
      {"1A=x", "line 1: " + kBadName},
      {"A-B=x", "line 1: " + kBadName},
      {"A B=x", "line 1: " + kBadName},
      {"Ä=x", "line 1: " + kBadName},
      // export is a prefix only when a blank follows it.
      {"export  A=1", Vars{{"A", "1"}}},
      {"export\tA=1", Vars{{"A", "1"}}},
      {"export=1", Vars{{"export", "1"}}},
      {"exportA=1", Vars{{"exportA", "1"}}},
      {"export A", "line 1: " + kBadName},
      {"export", "line 1: " + kBadName},
      // Comments after unquoted values.
      {"A=v # note", Vars{{"A", "v"}}},
      {"A=v\t# note", Vars{{"A", "v"}}},
      {"A=a#b", Vars{{"A", "a#b"}}},
      {"A=#x", Vars{{"A", ""}}},
      {"A=v #", Vars{{"A", "v"}}},
      {"A=a#b #c", Vars{{"A", "a#b"}}},
      {"A=it's \"fine\"", Vars{{"A", "it's \"fine\""}}},
      {"A=`cmd`", Vars{{"A", "`cmd`"}}},
      {"A=x\\ny", Vars{{"A", "x\\ny"}}},
      {"A= b=c", Vars{{"A", "b=c"}}},
      // Unicode white space is white space too.
      {"\u2003A\u00a0=\u00a0v\u3000", Vars{{"A", "v"}}},
      // Quoted values.
      {"A=\" #w\"", Vars{{"A", " #w"}}},
      {"A=\"x\" # c", Vars{{"A", "x"}}},
      {"A=\"x\"#c", Vars{{"A", "x"}}},
      {"A='x'  ", Vars{{"A", "x"}}},
      {"A=\"x\" y", "line 1: unexpected text after quoted value"},
      {"A='x'y", "line 1: unexpected text after quoted value"},
      {"A= \"x\"", Vars{{"A", "x"}}},
      {"A=\"\\q\\n\\r\\t\\\"\\$\\\\\"", Vars{{"A", "\\q\n\r\t\"$\\"}}},
      {"A='a\\nb'", Vars{{"A", "a\\nb"}}},
      {"A='say \"hi\"'", Vars{{"A", "say \"hi\""}}},
      {"A=\"it's\"", Vars{{"A", "it's"}}},
      {"A=\"\\\"\"", Vars{{"A", "\""}}},
      {"A='\\'", Vars{{"A", "\\"}}},
      // A value over several lines keeps their line feeds and counts their lines.
      {"X=1\nA=\"l2\nl3\nl4\"\nB=5\n", Vars{{"X", "1"}, {"A", "l2\nl3\nl4"}, {"B", "5"}}},
      {"X=1\nA=\"l2\nl3\nl4\"\nbad\n", "line 5: " + kBadName},
      {"A='one\n  two'", Vars{{"A", "one\n  two"}}},
      {"A=\"x\\\ny\"", Vars{{"A", "x\\\ny"}}},
      {"A=\"x\ny\" z", "line 2: unexpected text after quoted value"},
      {"A=1\nB=\"x\ny", "line 2: unterminated quoted value"},
      {"A=\"", "line 1: unterminated quoted value"},
      {"A='x\n\n", "line 1: unterminated quoted value"},
      // Line endings.
      {"A=1\r\nB=\"x\r\ny\"\r\n", Vars{{"A", "1"}, {"B", "x\ny"}}},
      {"A=1\r", Vars{{"A", "1"}}},
      {"A=1\r\r\n", Vars{{"A", "1"}}},
      {"A=\"1\r\"\r\n", Vars{{"A", "1\r"}}},
      {"A=a\rb\n", Vars{{"A", "a\rb"}}},
      // A byte-order mark counts only at the start of the input.
      {"\xEF\xBB\xBF"
       "A=1",
       Vars{{"A", "1"}}},
      {"A=1\n\xEF\xBB\xBF"
       "B=2",
       "line 2: " + kBadName},
      {"A=1\nA=2\n", Vars{{"A", "2"}}},
      // Values are UTF-8 text without NUL bytes.
      {"A=caf\xC3\xA9", Vars{{"A", "caf\xC3\xA9"}}},
      {"A=\xFF", "line 1: value must be UTF-8 text without NUL bytes"},
      {"A=\xED\xA0\x80", "line 1: value must be UTF-8 text without NUL bytes"},
      {std::string("A=a\0b", 5), "line 1: value must be UTF-8 text without NUL bytes"},
      {std::string("A=\"\\\0\"", 6), "line 1: value must be UTF-8 text without NUL bytes"},
      {"A=\"ok\n\xFF\"", "line 2: value must be UTF-8 text without NUL bytes"},
      {"# \xFF\xFE comments may hold anything\nA=1", Vars{{"A", "1"}}},
  };
  for (const auto& c : cases) expectParse(c.input, c.want);
}

TEST(DotEnv, NameLimit) {
  const std::string n128(128, 'N'), n129(129, 'N');
  expectParse(n128 + "=x", Vars{{n128, "x"}});
  expectParse("A=1\n" + n129 + "=x", "line 2: " + kBadName);
}

TEST(DotEnv, ValueLimit) {
  const std::string max(65536, 'v'), over(65537, 'v');
  const std::string tooLong = "line 1: value exceeds 65536 bytes";
  expectParse("A=" + max, Vars{{"A", max}});
  expectParse("A=" + over, tooLong);
  expectParse("A=\"" + max + "\"", Vars{{"A", max}});
  expectParse("A=\"" + over + "\"", tooLong);
  expectParse("A='" + over + "'", tooLong);
  // Escapes count as what they stand for.
  std::string escapes;
  for (int i = 0; i < 65536; ++i) escapes += "\\n";
  expectParse("A=\"" + escapes + "\"", Vars{{"A", std::string(65536, '\n')}});
  // The line feed between the lines of a value counts, and the error names the first line.
  const std::string half(32768, 'x');
  expectParse("A=\"" + half + "\n" + std::string(32767, 'y') + "\"",
              Vars{{"A", half + "\n" + std::string(32767, 'y')}});
  expectParse("A=\"" + half + "\n" + half + "\"", tooLong);
  expectParse("B=1\nA=\"" + max + "\n\"", "line 2: value exceeds 65536 bytes");
  // An unterminated value cannot grow past the limit either.
  std::string endless = "A=\"";
  for (int i = 0; i < 20000; ++i) endless += "xxxx\n";
  expectParse(endless, tooLong);
}

TEST(DotEnv, LineLimit) {
  const std::string tooLong = ": read .env: line exceeds 132096 bytes";
  // A comment line holds no value, so only the line's own bound applies to it.
  auto comment = [](size_t bytes) { return "#" + std::string(bytes - 1, 'c'); };
  expectParse(comment(132095) + "\nA=1", Vars{{"A", "1"}});
  expectParse(comment(132096) + "\nA=1", "line 1" + tooLong);
  expectParse(comment(132094) + "\r\nA=1", Vars{{"A", "1"}});
  expectParse(comment(132095) + "\r\nA=1", "line 1" + tooLong);
  expectParse("A=1\n" + comment(132095), Vars{{"A", "1"}});
  expectParse("A=1\n" + comment(132096), "line 2" + tooLong);
  // Inside a quoted value the failing line is the one that could not be read.
  expectParse("A=\"x\n" + comment(140000) + "\"", "line 2" + tooLong);
}

// A source that fails after handing out its bytes.
ByteSource failingAfter(std::string_view bytes) {
  auto rest = std::make_shared<std::string>(bytes);
  return [rest](char* buf, size_t n) -> Result<size_t> {
    if (rest->empty()) return Error::make("device gone");
    n = std::min(n, rest->size());
    std::memcpy(buf, rest->data(), n);
    rest->erase(0, n);
    return n;
  };
}

TEST(DotEnv, ReadFailuresNameTheLineThatCouldNotBeRead) {
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {"", "line 1: read .env: device gone"},
      {"A=1\nB=2\n", "line 3: read .env: device gone"},
      // A line cut short by the failure is not a line.
      {"A=1\nB=2", "line 2: read .env: device gone"},
      {"A=1\nB=\"x\ny\n", "line 4: read .env: device gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = parseDotEnv(failingAfter(c.input));
    ASSERT_FALSE(got) << describeEntries(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// However the stream is cut into reads, the lines are the same.
TEST(LineReader, LinesDoNotDependOnHowTheInputArrives) {
  const std::string input = "one\r\ntwo\n\nthree\rfour\r\r\n\nlast\r";
  const std::vector<std::string> want = {"one", "two", "", "three\rfour\r", "", "last"};
  for (size_t chunk : {1, 2, 3, 7, 64}) {
    SCOPED_TRACE(chunk);
    auto src = std::make_shared<std::string_view>(input);
    LineReader lines(
        [src, chunk](char* buf, size_t n) -> Result<size_t> {
          n = std::min({n, chunk, src->size()});
          std::memcpy(buf, src->data(), n);
          src->remove_prefix(n);
          return n;
        },
        2, 64);
    std::vector<std::string> got;
    std::string_view line;
    while (lines.next(line)) got.emplace_back(line);
    EXPECT_FALSE(lines.err());
    EXPECT_EQ(got, want);
  }
}

TEST(LineReader, GrowsToItsBoundAndNoFurther) {
  // With its ending, a line may take the whole buffer; without one, a byte less.
  struct Case {
    std::string input;
    bool fits;
  };
  const Case cases[] = {
      {std::string(7, 'x') + "\n", true},   {std::string(8, 'x') + "\n", false},
      {std::string(6, 'x') + "\r\n", true}, {std::string(7, 'x') + "\r\n", false},
      {std::string(7, 'x'), true},          {std::string(8, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    LineReader lines(bytesSource(c.input), 1, 8);
    std::string_view line;
    EXPECT_EQ(lines.next(line), c.fits);
    EXPECT_EQ(static_cast<bool>(lines.err()), !c.fits);
    if (!c.fits) {
      EXPECT_EQ(lines.err().message(), "line exceeds 8 bytes");
    }
  }
}

// The peak memory of the process so far, in bytes.
size_t peakMemory() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<size_t>(u.ru_maxrss) * 1024;
}

// Hands out total bytes made by repeating block, then tail, counting what was taken.
struct Generator {
  std::string block, tail;
  size_t total;
  size_t given = 0;

  ByteSource source() {
    return [this](char* buf, size_t n) -> Result<size_t> {
      size_t out = 0;
      while (out < n && given < total + tail.size()) {
        size_t take;
        if (given < total) {
          const size_t at = given % block.size();
          take = std::min({n - out, block.size() - at, total - given});
          std::memcpy(buf + out, block.data() + at, take);
        } else {
          const size_t at = given - total;
          take = std::min(n - out, tail.size() - at);
          std::memcpy(buf + out, tail.data() + at, take);
        }
        out += take;
        given += take;
      }
      return out;
    };
  }
};

constexpr size_t kGiB = size_t(1) << 30;

// A gigabyte of junk: long comments of arbitrary bytes, blank lines and one variable set over
// and over, then a line that is no assignment. It must all be read, in bounded memory, to the
// error that names the last line.
TEST(DotEnv, AGigabyteOfJunkIsReadInBoundedMemory) {
  Generator gen;
  std::string comment = "# ";
  for (int i = 0; comment.size() < 4000; ++i) {
    const char c = static_cast<char>((i * 131 + 7) % 256);
    comment += c == '\n' ? ' ' : c;
  }
  gen.block = comment + "\n\r\n" + "  export SAME='junk value'\n";
  gen.block += std::string(4096 - gen.block.size() - 1, ' ') + "\n";
  ASSERT_EQ(gen.block.size(), 4096u);
  gen.total = kGiB;
  gen.tail = "this line is junk\n";
  const size_t before = peakMemory();

  auto got = parseDotEnv(gen.source());

  ASSERT_FALSE(got);
  const size_t lines = kGiB / 4096 * 4 + 1;
  EXPECT_EQ(got.error().message(), "line " + std::to_string(lines) + ": " + kBadName);
  EXPECT_EQ(gen.given, kGiB + gen.tail.size());
  EXPECT_LT(peakMemory() - before, size_t(64) << 20);
}

// Endless text without a line feed ends at the line's bound, not at the end of the input.
TEST(DotEnv, AGigabyteWithoutLineFeedsStopsAtTheFirstLine) {
  Generator gen{.block = "junk without end ", .tail = "", .total = kGiB};
  auto got = parseDotEnv(gen.source());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "line 1: read .env: line exceeds 132096 bytes");
  EXPECT_LE(gen.given, kDotEnvMaxLine);
}

}  // namespace
}  // namespace sv
