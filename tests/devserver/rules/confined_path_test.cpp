// Paths inside a sandbox resolve as if its directory were "/": nothing outside it can be
// reached through "..", absolute links or links that climb.
#include "devserver/core/confined_path.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/e2e/temp_dir.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;

struct StatId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const StatId&, const StatId&) = default;
};

StatId idOfFd(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

StatId idOfPath(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino};
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
}

// root/ beside outside/, which must stay out of reach.
class ConfinedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.path();
    root_ = base_ / "root";
    fs::create_directories(root_ / "dir");
    fs::create_directories(root_ / "hidden");
    fs::create_directories(base_ / "outside");
    writeText(root_ / "file.txt", "in");
    writeText(root_ / "dir" / "inner.txt", "inner");
    writeText(root_ / "dir" / "hidden", "not hidden here");
    writeText(base_ / "outside" / "secret", "out");
    fs::create_symlink("/file.txt", root_ / "abs");
    fs::create_symlink("../../../file.txt", root_ / "dir" / "climb");
    fs::create_symlink("/dir", root_ / "dirlink");
    fs::create_symlink("../outside", root_ / "escape");
    fs::create_symlink((base_ / "outside").string(), root_ / "hostpath");
    fs::create_symlink("loop", root_ / "loop");
    rootFd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd_, 0);
  }
  void TearDown() override { close(rootFd_); }

  sv::e2e::TempDir tmp_;
  fs::path base_, root_;
  int rootFd_ = -1;
};

TEST_F(ConfinedPathTest, ResolvesInsideTheRootOnly) {
  struct Case {
    std::string path;
    std::string found;  // under root; empty when it fails
    int error = 0;
  };
  const Case cases[] = {
      {"file.txt", "file.txt"},
      {"/file.txt", "file.txt"},
      {"./dir//inner.txt", "dir/inner.txt"},
      {"../../file.txt", "file.txt"},
      {"dir/../../file.txt", "file.txt"},
      // Links are followed on the way, from the root for absolute targets.
      {"dirlink/inner.txt", "dir/inner.txt"},
      {"dirlink/../file.txt", "file.txt"},
      {"dir/climb/", "", ENOTDIR},  // a file behind it, and "/" asks for a directory
      {"dirlink/", "dir"},
      // The last component is not followed: it is the link itself.
      {"abs", "abs"},
      {"dir/climb", "dir/climb"},
      // Nothing outside: "..", relative and absolute links all stop at the root.
      {"../outside/secret", "", ENOENT},
      {"escape/secret", "", ENOENT},
      {"hostpath/secret", "", ENOENT},
      {"loop/x", "", ELOOP},
      {"file.txt/x", "", ENOTDIR},
      {"nothing", "", ENOENT},
      // Hidden names only exist not directly under the root.
      {"hidden", "", ENOENT},
      {"/hidden/x", "", ENOENT},
      {"dirlink/../hidden", "", ENOENT},
      {"dir/hidden", "dir/hidden"},
  };
  const std::set<std::string> hidden = {"hidden"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = resolveConfined(rootFd_, c.path, hidden);
    if (c.found.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << std::strerror(r.error());
    EXPECT_EQ(idOfFd(r->node.get()), idOfPath(root_ / c.found));
    EXPECT_EQ(r->name, fs::path(c.found).filename().string());
    ASSERT_TRUE(r->parent);
    EXPECT_EQ(idOfFd(r->parent.get()), idOfPath((root_ / c.found).parent_path()));
  }
}

TEST_F(ConfinedPathTest, TheRootItselfHasNoParent) {
  for (const char* path : {"", "/", ".", "..", "dir/..", "dirlink/../.."}) {
    SCOPED_TRACE(path);
    auto r = resolveConfined(rootFd_, path);
    ASSERT_TRUE(r.has_value()) << std::strerror(r.error());
    EXPECT_EQ(idOfFd(r->node.get()), idOfPath(root_));
    EXPECT_FALSE(r->parent);
    EXPECT_EQ(r->name, "");
  }
}

TEST_F(ConfinedPathTest, OpeningRefusesAFileSwappedSinceTheWalk) {
  auto r = resolveConfined(rootFd_, "file.txt");
  ASSERT_TRUE(r.has_value());
  auto opened = openConfined(rootFd_, *r, 0);
  ASSERT_TRUE(opened.has_value()) << std::strerror(opened.error());
  char buf[8] = {};
  EXPECT_EQ(read(opened->get(), buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), "in");

  writeText(root_ / "other", "swapped");
  fs::rename(root_ / "other", root_ / "file.txt");
  auto swapped = openConfined(rootFd_, *r, 0);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), ENOENT);

  // A link found as the last component is not opened through.
  auto link = resolveConfined(rootFd_, "abs");
  ASSERT_TRUE(link.has_value());
  auto throughLink = openConfined(rootFd_, *link, 0);
  ASSERT_FALSE(throughLink.has_value());
  EXPECT_EQ(throughLink.error(), ELOOP);
}

TEST(CleanPath, IsAbsoluteWithoutDotsOrDoubledSlashes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {".", "/"},
      {"..", "/"},
      {"/../..", "/"},
      {"a", "/a"},
      {"a/b/", "/a/b"},
      {"//a//b//", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"../../x", "/x"},
      {"a/b/../../..", "/"},
      {"a/.../b", "/a/.../b"},
      {"a/..b/c", "/a/..b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.out);
  }
}

}  // namespace
}  // namespace devserver
