// Shell completion: words, subcommands and flags from the command table and the commands' own
// flag sets, kept in step with what dispatches; sandbox names are in the end-to-end suite.
#include "cmd/skelvane/frame/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <utility>

#include "cmd/skelvane/frame/commands.h"
#include "cmd/skelvane/frame/help.h"
#include "tests/cmd/service_test.h"
#include "tests/cmd/test_app.h"

namespace skelvane {
namespace {

using testing::TestApp;
using Words = std::vector<std::string>;

Words complete(const Words& words) {
  TestApp t;
  Words got = completions(t.a, words);
  EXPECT_EQ(t.out.str() + t.err.str(), "") << "completion printed on the app's streams";
  return got;
}

bool has(const Words& list, const std::string& w) {
  return std::ranges::count(list, w) == 1;
}

// Every word of the table completes, in the table's order, and every completed word is a
// row's own word (an alias would dispatch too, but only words are offered).
TEST(Completion, EveryCommandWordAndNothingElse) {
  Words words;
  for (const command& c : commands()) words.push_back(c.word);
  EXPECT_EQ(complete({""}), words);
  for (const std::string& w : complete({""})) {
    const command* c = findCommand(w);
    ASSERT_NE(c, nullptr) << w;
    EXPECT_EQ(c->word, w);
  }
  EXPECT_EQ(complete({"sn"}), Words{"snapshot"});
  EXPECT_EQ(complete({"ssh"}), (Words{"ssh", "ssh-cert", "ssh-config", "ssh-token"}));
  EXPECT_EQ(complete({"zz"}), Words{});
  // Global flags before the command word are passed over, with their values.
  EXPECT_EQ(complete({"--server", "http://x", "--insecure-skip-verify", "wa"}), Words{"wake"});
  EXPECT_EQ(complete({"--server=http://x", "wa"}), Words{"wake"});
  EXPECT_EQ(complete({"--", "wa"}), Words{"wake"});
}

// Whether the family turns the word down as none of its own, quoting it. Without a sign-in,
// arguments or input, a word it takes ends in a usage error or a refusal of its own instead.
bool refused(const std::string& family, const std::string& word) {
  TestApp t;
  std::istringstream noInput;
  t.a.stdin_ = &noInput;
  t.run({family, word});
  return (t.out.str() + t.err.str()).find("\"" + word + "\"") != std::string::npos;
}

// A family's subcommands complete, each dispatches (the family does not call it unknown, as it
// does a word it lacks), and the family names each when one is missing.
TEST(Completion, SubcommandsDispatchAndMatchTheFamilysOwnList) {
  for (const command& c : commands()) {
    if (c.subcommands.empty()) continue;
    Words subs;
    for (const subcommand& s : c.subcommands) subs.push_back(s.word);
    EXPECT_EQ(complete({c.word, ""}), subs) << c.word;

    TestApp missing;
    EXPECT_EQ(missing.run({c.word}), 2) << c.word;
    // The error line (a deprecated word warns before it), split into its words.
    const std::string err = missing.err.str();
    const size_t line = err.find("skelvane: ");
    ASSERT_NE(line, std::string::npos) << err;
    const std::string named = err.substr(line, err.find('\n', line) - line);
    std::set<std::string> namedWords;
    std::string word;
    for (char ch : named + " ") {
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') {
        word += ch;
      } else if (!word.empty()) {
        namedWords.insert(std::exchange(word, ""));
      }
    }
    for (const subcommand& s : c.subcommands) {
      EXPECT_TRUE(namedWords.contains(s.word)) << c.word << " does not name " << s.word << ": "
                                               << named;
      EXPECT_FALSE(refused(c.word, s.word)) << c.word << " " << s.word;
      for (const std::string& alias : s.aliases) {
        EXPECT_FALSE(refused(c.word, alias)) << c.word << " " << alias;
        EXPECT_FALSE(has(subs, alias)) << "only words are offered: " << alias;
      }
    }
    EXPECT_TRUE(refused(c.word, "zzz")) << c.word;
  }
  EXPECT_EQ(complete({"vault", "s"}), (Words{"set", "set-file", "show"}));
  // A nested family offers its own words after its subcommand or an alias of it, and nothing
  // once one is given.
  EXPECT_EQ(complete({"admin", "hosts", ""}), (Words{"ls", "enable", "disable", "drain"}));
  EXPECT_EQ(complete({"admin", "host", "d"}), (Words{"disable", "drain"}));
  EXPECT_EQ(complete({"admin", "users", "set-"}), (Words{"set-quota", "set-pool"}));
  EXPECT_EQ(complete({"admin", "machines", "rm", ""}), Words{});
  EXPECT_EQ(complete({"admin", "storage", ""}), Words{});
  // The family word itself takes no flags; its subcommand does.
  EXPECT_EQ(complete({"vault", "-"}), Words{});
}

// Each offered flag is one the command's help lists, and so one its parser takes.
TEST(Completion, FlagsAreTheOnesTheHelpLists) {
  struct Case {
    Words words;
    Words want, notWanted;
  };
  const Case cases[] = {
      {{"-"}, {"--ca-cert", "--insecure-skip-verify", "--server", "--version"}, {}},
      {{"--v"}, {"--version"}, {}},
      {{"stop", "--"}, {"--no-wait", "--timeout", "--server"}, {"--no-vault", "--host"}},
      // --host is for admins and left out of start's help.
      {{"start", "box", "--"}, {"--no-wait", "--no-vault"}, {"--host", "--timeout"}},
      {{"create", "--"}, {"--name", "--snapshot", "--template"}, {"--vcpus", "--image"}},
      {{"create", "--n"}, {"--name", "--no-vault", "--no-wait"}, {"--snapshot"}},
      {{"ls", "-j"}, {"-json"}, {"--json"}},
      {{"snapshot", "save", "box", "--r"}, {"--root-only"}, {}},
      {{"port", "publish", "--"}, {"--name", "--json"}, {}},
      {{"ports", "list", "--j"}, {"--json"}, {}},
      // A nested family's word decides the flags, whether the subcommand is an alias or not.
      {{"admin", "hosts", "drain", "--"}, {"--status", "--wait", "--json"}, {}},
      {{"admin", "host", "drain", "h1", "--s"}, {"--status"}, {}},
      {{"admin", "machines", "rm", "m1", "--"}, {"--owner", "--yes"}, {"--pool"}},
      {{"admin", "machines", "--"}, {"--json"}, {"--yes"}},
      {{"admin", "users", "set-quota", "--"}, {"--machines", "--clear"}, {}},
      {{"feedback", "--t"}, {"--title", "--type"}, {"--server"}},
      {{"exec", "box", "--", "-"}, {}, {"--cwd"}},  // after "--" comes the remote command
      {{"--server", "-"}, {}, {"--server"}},        // a value is being typed
      {{"create", "--name=-"}, {}, {"--name"}},
  };
  for (const Case& c : cases) {
    const Words got = complete(c.words);
    for (const std::string& w : c.want) EXPECT_TRUE(has(got, w)) << c.words.back() << " " << w;
    for (const std::string& w : c.notWanted)
      EXPECT_FALSE(has(got, w)) << c.words.back() << " " << w;
    for (const std::string& w : got) EXPECT_TRUE(w.starts_with(c.words.back())) << w;
  }
  for (const command& c : commands()) {
    if (!c.subcommands.empty()) continue;
    TestApp help;
    help.run({c.word, "--help"});
    const std::string listing = "\n" + help.out.str() + help.err.str();
    for (const std::string& f : commandFlags(&c)) {
      EXPECT_TRUE(listing.find("\n  " + f) != std::string::npos ||
                  listing.find("\n  " + f.substr(1)) != std::string::npos)
          << c.word << " " << f;
    }
  }
}

// Where no name or word can be known, nothing is offered, and nothing is asked of a service.
TEST(Completion, ArgumentsThatAreNotSandboxesGetNothing) {
  const Words cases[] = {
      {"stop", "box", ""},
      {"timeout", "box", ""},
      {"keys", "rm", ""},
      {"create", "--name", ""},
      {"exec", "box", "--", "l"},
      {"bogus", ""},
      {"snapshot", "files", ""},
      {"ls", ""},
      {"version", ""},
  };
  for (const Words& w : cases) EXPECT_EQ(complete(w), Words{}) << w.front() << " " << w[1];
  EXPECT_EQ(complete({}), Words{});
}

// A shell inserts a candidate as it stands: a name the service gives that is not one plain word
// (shell code, blanks, a line feed, terminal controls, a pattern) is never offered.
using CompletionNames = testing::ServiceTest;
TEST_F(CompletionNames, OnlyPlainWordsAreOffered) {
  srv.answer("GET /v1/machines", 200,
             R"j({"machines":[{"id":"m_a","name":"web"},{"id":"m_b","name":"we$(touch pwned)"},)j"
             R"j({"id":"m_c","name":"we`id`"},{"id":"m_d","name":"we;id"},)j"
             R"j({"id":"m_e","name":"we b"},{"id":"m_f","name":"we\nid"},)j"
             R"j({"id":"m_g","name":"we\u001b[31m"},{"id":"m_h","name":"we*"},)j"
             R"j({"id":"m_i","name":"w\u00e9b"},{"id":"m_j","name":"web-2.x_y"}]})j");
  EXPECT_EQ(completions(t.a, {"stop", "w"}), (Words{"web", "web-2.x_y"}));
  EXPECT_EQ(t.out.str() + t.err.str(), "");
}

// The hidden word is in no text the program prints, and no command of the table.
TEST(Completion, TheEntryWordStaysHidden) {
  EXPECT_EQ(globalUsage().find(kCompleteWord), std::string::npos);
  EXPECT_EQ(findCommand(kCompleteWord), nullptr);
  TestApp t;
  EXPECT_EQ(t.run({std::string(kCompleteWord)}), 2);
  EXPECT_EQ(t.err.str(), "skelvane: unknown command \"__complete\"\n" + globalUsage());
}

}  // namespace
}  // namespace skelvane
