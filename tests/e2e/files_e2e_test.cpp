// files and snapshot files by the real program against the real devserver: listings, text
// files as they are, binary files refused, cut listings told, and a snapshot's own copy of
// every kind of file.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/program_fixture.h"

namespace sv::e2e {
namespace {

class FilesE2E : public ProgramE2E {
 protected:
  void SetUp() override {
    ProgramE2E::SetUp();
    ASSERT_EQ(run({"create", "--name", "web"}).status, 0);
    // The sandbox's home as its own paths show it: /data/home/USER.
    auto pwd = run({"exec", "web", "--", "pwd"});
    ASSERT_EQ(pwd.status, 0) << pwd.err;
    const auto at = pwd.out.find("/data/home/");
    ASSERT_NE(at, std::string::npos) << pwd.out;
    home = pwd.out.substr(at, pwd.out.size() - at - 1);
  }

  std::string home;
};

TEST_F(FilesE2E, ListingsTextAndBinaryFiles) {
  auto made = run({"exec", "web", "--",
                   "printf 'one\\ntwo' > t.txt; printf '\\0\\1\\2' > bin.dat; mkdir sub; "
                   "ln -s /etc/passwd link; touch -h -d 2026-01-02T03:04:05Z t.txt bin.dat sub link"});
  ASSERT_EQ(made.status, 0) << made.err;

  auto list = run({"files", "web", home});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("-rw-r--r--  7 B   2026-01-02 03:04  t.txt\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("drwxr-xr-x  -     2026-01-02 03:04  sub/\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  link -> /etc/passwd\n"), std::string::npos) << list.out;

  // Content exactly as it is: no line feed added.
  auto text = run({"files", "web", home + "/t.txt"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "one\ntwo");

  auto bin = run({"files", "web", home + "/bin.dat"});
  EXPECT_EQ(bin.status, 1);
  EXPECT_EQ(bin.out, "");
  EXPECT_EQ(bin.err, "skelvane: " + home + "/bin.dat is a binary file (3 B); not shown\n");

  auto json = run({"files", "--json", "web", home + "/t.txt"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"content\": \"one\\ntwo\""), std::string::npos) << json.out;
}

TEST_F(FilesE2E, CutListingIsTold) {
  ASSERT_EQ(run({"exec", "web", "--", "mkdir many && cd many && touch $(seq 1001)"}).status, 0);
  auto r = run({"files", "web", home + "/many"});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 1000u);
  EXPECT_EQ(r.err, "Only the first 1000 entries of " + home + "/many are shown.\n");
}

TEST_F(FilesE2E, SnapshotKeepsItsFilesAfterTheSandboxChanges) {
  ASSERT_EQ(run({"snapshot", "save", "web", "--name", "base"}).status, 0);
  auto change = run({"exec", "web", "--cwd", "/", "--", "printf changed > etc/hostname"});
  ASSERT_EQ(change.status, 0) << change.err;

  EXPECT_EQ(run({"files", "web", "/etc/hostname"}).out, "changed");
  auto saved = run({"snapshot", "files", "base", "/etc/hostname"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "web\n");

  // A stopped sandbox's files are not browsed live; its snapshot's still are.
  ASSERT_EQ(run({"stop", "web"}).status, 0);
  auto live = run({"files", "web"});
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(live.err, "skelvane: sandbox web is stopped; run `skelvane start web`\n");
  EXPECT_EQ(run({"snapshot", "files", "base", "/etc/hostname"}).out, "web\n");
}

TEST_F(FilesE2E, SnapshotOfASandboxHoldingAFifoKeepsItAndGivesItBack) {
  auto made = run({"exec", "web", "--", "mkfifo fifo && ln -s /etc/passwd link"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto saved = run({"snapshot", "save", "web", "--name", "s1"});
  ASSERT_EQ(saved.status, 0) << saved.err;

  // A sandbox made from it gets the FIFO and the link back as what they are.
  ASSERT_EQ(run({"create", "--name", "again", "--snapshot", "s1"}).status, 0);
  auto kinds = run({"exec", "again", "--", "test -p fifo && test -L link && readlink link"});
  EXPECT_EQ(kinds.status, 0) << kinds.err;
  EXPECT_EQ(kinds.out, "/etc/passwd\n");
}

}  // namespace
}  // namespace sv::e2e
