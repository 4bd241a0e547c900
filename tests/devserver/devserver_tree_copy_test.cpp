// The copy of a sandbox's or a snapshot's files: every kind of file a sandbox can hold comes
// through as what it is, and nothing outside the tree is ever followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "devserver/machines/disks.h"
#include "tests/e2e/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr off_t kSparseSize = off_t{100} << 20;
constexpr off_t kSparseDataAt = off_t{50} << 20;
constexpr timespec kOldTime = {1700000000, 123456789};

struct stat lstatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
  return st;
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void setTimes(const fs::path& p) {
  const timespec times[2] = {kOldTime, kOldTime};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A tree holding one of every kind of file, next to a directory it must never reach.
class TreeCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(dir_.path());
    src = root / "src";
    dst = root / "dst";
    outside = root / "outside";
    fs::create_directories(outside / "deep");
    writeText(outside / "secret", "not the sandbox's");
    writeText(outside / "deep" / "more", "nor this");

    fs::create_directories(src / "a");
    fs::create_directories(src / "b");
    // A FIFO, and a second name for it.
    ASSERT_EQ(mkfifo((src / "fifo").c_str(), 0640), 0);
    ASSERT_EQ(link((src / "fifo").c_str(), (src / "b" / "fifo-too").c_str()), 0);
    // A socket someone bound and left.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = (src / "sock").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    close(s);
    // Links out of the tree, absolute and relative, to a file and to a directory, and a
    // dangling one.
    fs::create_symlink(outside / "secret", src / "abs-out");
    fs::create_symlink("../../outside", src / "a" / "rel-out");
    fs::create_symlink("nowhere/at/all", src / "dangling");
    fs::create_symlink("../a/one", src / "b" / "in-tree");
    // A hard-linked pair across directories.
    writeText(src / "a" / "one", "linked");
    ASSERT_EQ(link((src / "a" / "one").c_str(), (src / "b" / "two").c_str()), 0);
    // A 100 MiB file holding a few bytes in its middle.
    {
      int fd = open((src / "sparse").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, kSparseSize), 0);
      ASSERT_EQ(pwrite(fd, "middle", 6, kSparseDataAt), 6);
      close(fd);
    }
    // Odd modes: a set-user-ID program, a file nobody may write, a sticky directory and a
    // read-only one holding a file.
    writeText(src / "setuid", "#!/bin/sh\n");
    writeText(src / "readonly", "keep");
    fs::create_directories(src / "sticky");
    fs::create_directories(src / "locked");
    writeText(src / "locked" / "inside", "in a read-only directory");
    ASSERT_EQ(chmod((src / "setuid").c_str(), 04751), 0);
    ASSERT_EQ(chmod((src / "readonly").c_str(), 0444), 0);
    ASSERT_EQ(chmod((src / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(chmod((src / "locked").c_str(), 0555), 0);
    for (const char* name : {"readonly", "locked", "abs-out", "fifo"})
      ASSERT_NO_FATAL_FAILURE(setTimes(src / name));
  }

  void TearDown() override {
    // So that the temporary directory can go.
    std::error_code ec;
    fs::permissions(src / "locked", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(dst / "locked", fs::perms::owner_all, fs::perm_options::add, ec);
  }

  sv::e2e::TempDir dir_;
  fs::path root, src, dst, outside;
};

TEST_F(TreeCopy, EveryKindOfFileComesThroughAsWhatItIs) {
  auto err = devserver::copyTree(src, dst);
  ASSERT_FALSE(err) << err.message();

  // FIFOs are made anew, and stay two names of one.
  struct stat fifo = lstatOf(dst / "fifo");
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_EQ(fifo.st_mode & 07777, 0640u);
  EXPECT_EQ(fifo.st_ino, lstatOf(dst / "b" / "fifo-too").st_ino);
  EXPECT_NE(fifo.st_ino, lstatOf(src / "fifo").st_ino);
  // Sockets are left out.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "sock")));

  // Links are copied as written, and nothing they point at is.
  const std::pair<const char*, fs::path> links[] = {
      {"abs-out", outside / "secret"},
      {"a/rel-out", "../../outside"},
      {"dangling", "nowhere/at/all"},
      {"b/in-tree", "../a/one"},
  };
  for (const auto& [name, target] : links) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_symlink(dst / name));
    EXPECT_EQ(fs::read_symlink(dst / name), target);
  }
  std::set<std::string> copied;
  for (auto it = fs::recursive_directory_iterator(dst); it != fs::end(it); ++it)
    copied.insert(it->path().lexically_relative(dst).string());
  EXPECT_EQ(copied,
            (std::set<std::string>{"a", "a/one", "a/rel-out", "abs-out", "b", "b/fifo-too",
                                   "b/in-tree", "b/two", "dangling", "fifo", "locked",
                                   "locked/inside", "readonly", "setuid", "sparse", "sticky"}));
  EXPECT_EQ(readText(outside / "secret"), "not the sandbox's");

  // The hard-linked pair stays one file, of its own.
  struct stat one = lstatOf(dst / "a" / "one");
  EXPECT_EQ(one.st_ino, lstatOf(dst / "b" / "two").st_ino);
  EXPECT_EQ(one.st_nlink, 2u);
  EXPECT_NE(one.st_ino, lstatOf(src / "a" / "one").st_ino);
  EXPECT_EQ(readText(dst / "b" / "two"), "linked");

  // The sparse file keeps its length, its bytes and its holes.
  struct stat from = lstatOf(src / "sparse");
  ASSERT_LT(from.st_blocks * 512, off_t{1} << 20) << "this file system keeps no holes";
  struct stat sparse = lstatOf(dst / "sparse");
  EXPECT_EQ(sparse.st_size, kSparseSize);
  EXPECT_LT(sparse.st_blocks * 512, off_t{1} << 20) << sparse.st_blocks << " blocks";
  {
    int fd = open((dst / "sparse").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(pread(fd, buf, 6, kSparseDataAt), 6);
    EXPECT_EQ(std::string(buf, 6), "middle");
    for (off_t at : {off_t{0}, kSparseDataAt - 1, kSparseSize - 1}) {
      char c = 'x';
      EXPECT_EQ(pread(fd, &c, 1, at), 1) << at;
      EXPECT_EQ(c, '\0') << at;
    }
    close(fd);
  }

  // Modes and modification times.
  const std::pair<const char*, mode_t> modes[] = {
      {"setuid", 04751},
      {"readonly", 0444},
      {"sticky", 01777},
      {"locked", 0555},
  };
  for (const auto& [name, mode] : modes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lstatOf(dst / name).st_mode & 07777, mode);
  }
  EXPECT_EQ(readText(dst / "locked" / "inside"), "in a read-only directory");
  for (const char* name : {"readonly", "locked", "abs-out", "fifo"}) {
    SCOPED_TRACE(name);
    struct stat st = lstatOf(dst / name);
    EXPECT_EQ(st.st_mtim.tv_sec, kOldTime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, kOldTime.tv_nsec);
  }
}

TEST_F(TreeCopy, DeviceNodesAreLeftOut) {
  // Only a privileged user can make one to copy.
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod((src / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
      << std::strerror(errno);
  auto err = devserver::copyTree(src, dst);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "null")));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dst / "fifo")));
}

TEST_F(TreeCopy, TopLevelEntriesAreAskedForAndLinksToLeftOutOnesAreCopies) {
  std::vector<std::string> asked;
  auto err = devserver::copyTree(src, dst, [&](const fs::path& entry) {
    asked.push_back(entry.lexically_relative(src).string());
    return entry.filename() != "a";
  });
  ASSERT_FALSE(err) << err.message();
  // Each top-level entry, sockets too, once and in order; nothing below them.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "abs-out", "b", "dangling", "fifo", "locked",
                                             "readonly", "setuid", "sock", "sparse", "sticky"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "a")));
  // The other name of a file left out is a file of its own.
  EXPECT_EQ(readText(dst / "b" / "two"), "linked");
  EXPECT_EQ(lstatOf(dst / "b" / "two").st_nlink, 1u);
}

TEST_F(TreeCopy, ASourceThatIsALinkIsNotFollowed) {
  fs::create_symlink(outside, root / "link-to-outside");
  auto err = devserver::copyTree(root / "link-to-outside", dst);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("link-to-outside"), std::string::npos) << err.message();
  EXPECT_FALSE(fs::exists(dst / "secret"));
}

}  // namespace
