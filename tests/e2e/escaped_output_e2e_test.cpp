// The real program against the real devserver: text with control characters, typed by the
// user or sent by the service, never reaches the terminal raw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;

// Whether s holds a byte a terminal acts on: a C0 control other than tab and line feed, DEL,
// or the second byte of a C1 control.
bool hasRawControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

class EscapedOutputE2E : public AccountsTest {
 protected:
  void SetUp() override {
    restart({"--op-queued", "20ms", "--op-step", "40ms"});
    signInProgram(state_.path());
  }

  CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kSkelvaneBin);
    auto r = runCommand(
        {args, {"XDG_CONFIG_HOME=" + state_.path(), "SKELVANE_NO_TELEMETRY=1", "TZ=UTC"}});
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : CommandResult{};
  }

  TempDir state_;
};

// The service refuses the name; its message, and nothing raw, reaches standard error.
TEST_F(EscapedOutputE2E, NameWithAnEscapeSequenceIsRefused) {
  auto r = run({"create", "--name", "esc\x1b[31mred"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("skelvane: error bad_request: ")) << r.err;
  EXPECT_NE(r.err.find("name holds the control character U+001B (character 4)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(hasRawControl(r.err)) << r.err;

  auto ls = run({"ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out.find("red"), std::string::npos) << ls.out;
}

// A failing service whose body clears the screen and retitles the window.
TEST_F(EscapedOutputE2E, ServerErrorBodyIsShownEscaped) {
  devPost("/_dev/faults", nlohmann::json{{"path", "/v1/machines"},
                                         {"method", "GET"},
                                         {"status", 500},
                                         {"body", "oops \x1b[2J\x1b]0;pwned\x07 down"}}
                              .dump());
  auto r = run({"ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "skelvane: error internal: oops \\x1b[2J\\x1b]0;pwned\\a down\n");
}

// Metadata is the user's own text, stored and sent back by the service: the detail view shows
// it escaped, --json as the JSON encoder writes it.
TEST_F(EscapedOutputE2E, MetadataComesBackEscaped) {
  auto made = run({"create", "--name", "tagged", "--meta", "note=\x1b]0;pwned\x07\u009b2J"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_FALSE(hasRawControl(made.out + made.err)) << made.out << made.err;

  auto get = run({"get", "tagged"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("note=\\x1b]0;pwned\\a\\u009b2J\n"), std::string::npos) << get.out;
  EXPECT_FALSE(hasRawControl(get.out + get.err)) << get.out << get.err;

  auto json = run({"get", "tagged", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"("note": "\u001b]0;pwned\u0007)"
                          "\u009b"
                          R"(2J")"),
            std::string::npos)
      << json.out;
}

}  // namespace
}  // namespace sv::e2e
