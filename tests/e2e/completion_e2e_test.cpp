// The program's hidden completion entry, as the shell scripts call it, against the real
// devserver: sandbox names from the service, and nothing but candidates on any outcome.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/program_fixture.h"

namespace sv::e2e {
namespace {

using CompletionE2E = ProgramE2E;

TEST_F(CompletionE2E, SandboxNamesComeFromTheService) {
  addMachine("alpha");
  addMachine("beta", "stopped");
  addMachine("bravo", "suspended");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"stop", ""}, "alpha\nbeta\nbravo\n"},
      {{"stop", "b"}, "beta\nbravo\n"},
      {{"pause", "a"}, "alpha\n"},  // an alias is the command it stands for
      {{"--server", server_->url(), "exec", "--cwd", "/tmp", "al"}, "alpha\n"},
      {{"port", "publish", "br"}, "bravo\n"},
      {{"ports", "list", "a"}, "alpha\n"},  // so is a subcommand's alias
      {{"vault", "show", ""}, "alpha\nbeta\nbravo\n"},
      {{"stop", "alpha", ""}, ""},
      {{"snapshot", "ls", ""}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << c.words.front();
    EXPECT_EQ(r.out, c.out) << c.words.front() << " " << c.words.back();
    EXPECT_EQ(r.err, "");
  }
}

// Words, subcommands and flags need no service: not one request is made for them.
TEST_F(CompletionE2E, WordsSubcommandsAndFlagsAskNothingOfTheService) {
  const int before = requests("");
  auto words = run({"__complete", "sn"});
  EXPECT_EQ(words.out, "snapshot\n");
  EXPECT_EQ(run({"__complete", "vesk", ""}).out, "connect\n");
  EXPECT_EQ(run({"__complete", "snapshot", "save", "box", "--r"}).out, "--root-only\n");
  EXPECT_EQ(run({"__complete", "--ver"}).out, "--version\n");
  EXPECT_EQ(run({"__complete", "admin", "hosts", "drain", "--w"}).out, "--wait\n");
  EXPECT_EQ(requests(""), before);
}

// A failing, silent, refusing or unreachable service gives no names, no message and status 0;
// a silent one is given up after the entry's short limit.
TEST_F(CompletionE2E, AnyFailureGivesNothing) {
  addMachine("alpha");
  const std::string list = R"("path":"/v1/machines","method":"GET")";
  struct Case {
    std::string fault;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"{" + list + R"(,"status":500,"count":5})", {"stop", ""}},
      {"{" + list + R"(,"delayMs":30000,"count":5})", {"stop", ""}},
      {"{" + list + R"(,"drop":true,"count":5})", {"stop", ""}},
      {"", {"--server", "http://127.0.0.1:1", "stop", ""}},
      {"", {"--server", "ftp://nowhere", "stop", ""}},
  };
  for (const Case& c : cases) {
    if (!c.fault.empty()) devPost("/_dev/faults", c.fault);
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << c.fault << c.words.front();
    EXPECT_EQ(r.out + r.err, "") << c.fault << c.words.front();
    del("/_dev/faults");
  }
  // The service is fine again: the names come.
  EXPECT_EQ(run({"__complete", "stop", ""}).out, "alpha\n");
}

}  // namespace
}  // namespace sv::e2e
