#include "internal/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "internal/quote.h"
#include "tests/vector_cases.h"

namespace sv {
namespace {

using nlohmann::json;

// A repeatable key=value flag, shown comma-joined.
class KeyValueList : public FlagValue {
 public:
  std::string string() const override {
    std::string s;
    for (const auto& item : items_) s += (s.empty() ? "" : ",") + item;
    return s;
  }
  Error set(std::string_view v) override {
    if (v.find('=') == std::string_view::npos)
      return Error::make("want key=value, got " + quote(v));
    items_.emplace_back(v);
    return {};
  }

 private:
  std::vector<std::string> items_;
};

// A flag set built from recorded definitions, with the variables its flags are bound to.
struct RecordedSet {
  std::ostringstream out;
  FlagSet fs;
  std::vector<std::shared_ptr<void>> vars;

  RecordedSet(const std::string& name, const json& flags) : fs(name, out) {
    for (const auto& f : flags) {
      auto fname = f.at("name").get<std::string>();
      auto type = f.at("type").get<std::string>();
      auto def = f.at("default").get<std::string>();
      auto usage = f.at("usage").get<std::string>();
      if (type == "string") {
        fs.stringVar(bind<std::string>(), fname, def, usage);
      } else if (type == "bool") {
        fs.boolVar(bind<bool>(), fname, def == "true", usage);
      } else if (type == "int" || type == "int64") {
        fs.intVar(bind<int64_t>(), fname, def.empty() ? 0 : std::stoll(def), usage);
      } else if (type == "uint" || type == "uint64") {
        fs.uintVar(bind<uint64_t>(), fname, def.empty() ? 0 : std::stoull(def), usage);
      } else if (type == "float64") {
        fs.float64Var(bind<double>(), fname, def.empty() ? 0 : std::stod(def), usage);
      } else if (type == "duration") {
        fs.durationVar(bind<Duration>(), fname, def.empty() ? Duration(0) : *parseDuration(def),
                       usage);
      } else if (type == "keyvalue") {
        auto list = std::make_shared<KeyValueList>();
        for (size_t start = 0; start < def.size();) {
          size_t comma = std::min(def.find(',', start), def.size());
          EXPECT_FALSE(list->set(def.substr(start, comma - start)));
          start = comma + 1;
        }
        fs.var(list, fname, usage);
      } else {
        ADD_FAILURE() << "unknown flag type " << type;
      }
    }
  }

  template <class T>
  T* bind() {
    auto p = std::make_shared<T>();
    vars.push_back(p);
    return p.get();
  }
};

std::map<std::string, json> namedSets() {
  std::map<std::string, json> sets;
  for (const auto& c : testutil::loadVectors("flagset.jsonl"))
    if (c.at("op") == "usage") sets[c.at("set")] = c.at("flags");
  return sets;
}

TEST(Flags, RecordedListings) {
  int checked = 0;
  for (const auto& c : testutil::loadVectors("flagset.jsonl")) {
    if (c.at("op") == "parse") continue;
    SCOPED_TRACE(c.dump());
    RecordedSet s(c.at("set"), c.at("flags"));
    if (c.at("op") == "usage")
      s.fs.usage();
    else
      s.fs.printDefaults();
    EXPECT_EQ(s.out.str(), c.at("output").get<std::string>());
    checked++;
  }
  EXPECT_GT(checked, 3);
}

TEST(Flags, RecordedParseCases) {
  auto sets = namedSets();
  int checked = 0;
  for (const auto& c : testutil::loadVectors("flagset.jsonl")) {
    if (c.at("op") != "parse") continue;
    SCOPED_TRACE(c.dump());
    RecordedSet s(c.at("set"), sets.at(c.at("set")));
    Error err = s.fs.parse(c.at("args").get<std::vector<std::string>>());

    const json& want = c.at("error");
    if (want.is_null()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.is<HelpSignal>(), want == "ErrHelp");
      EXPECT_EQ(err.message(), c.at("error_text").get<std::string>());
    }
    EXPECT_EQ(s.out.str(), c.at("output").get<std::string>());
    EXPECT_EQ(s.fs.args(), c.at("args_after").get<std::vector<std::string>>());
    EXPECT_EQ(s.fs.nArg(), c.at("narg").get<size_t>());
    EXPECT_EQ(s.fs.nFlag(), c.at("nflag").get<size_t>());

    std::map<std::string, std::string> values;
    s.fs.visitAll([&](const Flag& f) { values[f.name] = f.value->string(); });
    EXPECT_EQ(values, (c.at("values").get<std::map<std::string, std::string>>()));
    std::vector<std::string> visited;
    s.fs.visit([&](const Flag& f) { visited.push_back(f.name); });
    EXPECT_EQ(visited, c.at("visited").get<std::vector<std::string>>());
    checked++;
  }
  EXPECT_GT(checked, 50);
}

// Positional arguments among flags are handled by parsing again after each one.
TEST(Flags, ParseAgainKeepsSetFlags) {
  std::ostringstream out;
  FlagSet fs("rm", out);
  std::string server;
  bool json = false;
  fs.stringVar(&server, "server", "", "API server `URL`");
  fs.boolVar(&json, "json", false, "print JSON");
  ASSERT_FALSE(fs.parse({"-json", "key1", "--server", "s"}));
  EXPECT_EQ(fs.args(), (std::vector<std::string>{"key1", "--server", "s"}));
  ASSERT_FALSE(fs.parse({"--server", "s", "-json"}));
  EXPECT_TRUE(fs.args().empty());
  EXPECT_EQ(server, "s");
  EXPECT_TRUE(json);
  EXPECT_EQ(fs.nFlag(), 2u);
  EXPECT_EQ(out.str(), "");
}

TEST(Flags, HiddenFlagsParseButAreNotListed) {
  std::ostringstream out;
  FlagSet fs("create", out);
  std::string name, image;
  fs.stringVar(&name, "name", "", "name of the sandbox");
  fs.stringVar(&image, "image", "", "base image");
  fs.setUsage([&] {
    fs.output() << "Usage of " << fs.name() << ":\n";
    fs.printDefaults({"image"});
  });
  Error err = fs.parse({"-image", "x", "-bogus"});
  ASSERT_TRUE(err);
  EXPECT_EQ(image, "x");
  EXPECT_EQ(out.str(),
            "flag provided but not defined: -bogus\n"
            "Usage of create:\n  -name string\n    \tname of the sandbox\n");

  out.str("");
  EXPECT_TRUE(fs.parse({"--help"}).is<HelpSignal>());
  EXPECT_EQ(out.str(), "Usage of create:\n  -name string\n    \tname of the sandbox\n");
}

// The failure line shows what was typed with its controls escaped; the error keeps it as it was.
TEST(Flags, FailureLineEscapesControls) {
  struct Case {
    std::string arg, line;
  };
  const Case cases[] = {
      {"--\x1b]0;x\x07", "flag provided but not defined: -\\x1b]0;x\\a\n"},
      {"---\x1b[2J", "bad flag syntax: ---\\x1b[2J\n"},
      {"-n=\u009b", "invalid value \"\\u009b\" for flag -n: parse error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::ostringstream out;
    FlagSet fs("x", out);
    int64_t n = 0;
    fs.intVar(&n, "n", 0, "");
    fs.setUsage([] {});
    Error err = fs.parse({c.arg});
    ASSERT_TRUE(err);
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST(Flags, LookupAndBadDefinitions) {
  std::ostringstream out;
  FlagSet fs("x", out);
  bool b = false;
  int64_t n = 0;
  fs.boolVar(&b, "insecure", false, "");
  fs.intVar(&n, "n", 7, "");
  ASSERT_NE(fs.lookup("insecure"), nullptr);
  EXPECT_TRUE(fs.lookup("insecure")->value->isBool());
  EXPECT_FALSE(fs.lookup("n")->value->isBool());
  EXPECT_EQ(fs.lookup("n")->defValue, "7");
  EXPECT_EQ(fs.lookup("nope"), nullptr);
  EXPECT_THROW(fs.boolVar(&b, "insecure", true, ""), std::logic_error);
  EXPECT_THROW(fs.boolVar(&b, "-v", true, ""), std::logic_error);
  EXPECT_THROW(fs.boolVar(&b, "a=b", true, ""), std::logic_error);
}

TEST(Flags, NumberKinds) {
  std::ostringstream out;
  FlagSet fs("n", out);
  uint64_t u = 0;
  double f = 0;
  fs.uintVar(&u, "u", 0, "");
  fs.float64Var(&f, "f", 0, "");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty for success
    std::string value;  // the flag's text afterwards
  };
  const Case cases[] = {
      {{"-u", "18446744073709551615"}, "", "18446744073709551615"},
      {{"-u", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -u: value out of range",
       "18446744073709551615"},
      {{"-u", "-1"}, "invalid value \"-1\" for flag -u: parse error", "0"},
      {{"-u", "1_000"}, "", "1000"},
      {{"-f", "1e400"}, "invalid value \"1e400\" for flag -f: value out of range", "+Inf"},
      {{"-f", "0x1.8p1"}, "", "3"},
      {{"-f", "2.5e-7"}, "", "2.5e-07"},
      {{"-f", "1_2.5"}, "", "12.5"},
      {{"-f", "1__2"}, "invalid value \"1__2\" for flag -f: parse error", "0"},
      {{"-f", "-Infinity"}, "", "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Error err = fs.parse(c.args);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(fs.lookup(c.args[0].substr(1))->value->string(), c.value);
  }
}

}  // namespace
}  // namespace sv
