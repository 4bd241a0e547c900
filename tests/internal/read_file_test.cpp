/*
 * Checks on real files what readFile and readFileIfExists accept, which message a refusal carries,
 * and when the ownerOnly option changes a file's permission bits. Each test works in its own
 * temporary directory. The last one needs root: it gives a file away, forks a child that drops its
 * privileges, and takes the verdict from the child's exit code.
 */
#include "internal/read_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "svreadXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  std::string root_;
};

mode_t fileModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each of these would hang the reader or fill memory if it were read like a regular file.
TEST_F(ReadFile, OnlyRegularFilesWithinTheLimitAreRead) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> make;  // returns the path to read
    std::string want;                                      // error, after "PATH: "
  };
  const Case cases[] = {
      {"fifo",
       [](const std::string& p) {
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "not a regular file"},
      {"symlink to /dev/zero",
       [](const std::string& p) {
         fs::create_symlink("/dev/zero", p);
         return p;
       },
       "not a regular file"},
      {"directory",
       [](const std::string& p) {
         fs::create_directory(p);
         return p;
       },
       "not a regular file"},
      {"one byte over",
       [](const std::string& p) {
         std::ofstream(p) << std::string(sv::kMaxStateFileSize + 1, ' ');
         return p;
       },
       "larger than the limit of 1 MiB"},
      {"sparse and huge",
       [](const std::string& p) {
         std::ofstream(p).close();
         // Sets the length to 1 TiB without writing data, so the file takes hardly any disk space
         // where the file system supports holes.
         fs::resize_file(p, 1ull << 40);
         return p;
       },
       "larger than the limit of 1 MiB"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is built from a counter because a case name cannot always serve as a file name: one
    // contains slashes.
    std::string path = c.make(at("state-" + std::to_string(++n)));
    for (bool ifExists : {false, true}) {
      // Both functions must give the same error. The tolerance of readFileIfExists covers a
      // missing file, not an unsuitable one.
      sv::Error err = ifExists ? sv::readFileIfExists(path).error() : sv::readFile(path).error();
      EXPECT_EQ(err.message(), path + ": " + c.want);
    }
    // symlink_status looks at the link itself, so the link to /dev/zero must still be there too.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "the file is left as it is";
  }
}

TEST_F(ReadFile, AFileAtTheLimitAndAMissingOne) {
  std::string path = at("full");
  // The limit is inclusive: exactly kMaxStateFileSize bytes are read, while one byte more is
  // refused in the test above.
  std::ofstream(path) << std::string(sv::kMaxStateFileSize, 'x');
  auto full = sv::readFile(path);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->size(), sv::kMaxStateFileSize);
  EXPECT_EQ(sv::readFile(path, {.limit = 10}).error().message(),
            path + ": larger than the limit of 10 bytes");

  auto none = sv::readFileIfExists(at("missing"));
  // Here a missing file is a success that holds an empty optional; plain readFile turns the same
  // path into an error.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(sv::readFile(at("missing")).error().message(),
            "open " + at("missing") + ": no such file or directory");
}

TEST_F(ReadFile, SecretFilesOpenToOthersAreTightenedFirst) {
  for (mode_t mode : {0644, 0660, 0602, 0640}) {
    SCOPED_TRACE(mode);
    std::string path = at("creds");
    std::ofstream(path) << "secret";
    // The path is reused, so from the second round on the file starts at the 0600 left by the
    // round before. chmod opens it up again, whatever the umask.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    auto got = sv::readFile(path, {.ownerOnly = true});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "secret");
    EXPECT_EQ(fileModeOf(path), 0600u);
  }
  // A file that is private already keeps its bits, and other files are never changed.
  std::string path = at("plain");
  std::ofstream(path) << "x";
  // 0400 gives nothing to group or others, so it must stay as it is and not be widened to 0600.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  ASSERT_TRUE(sv::readFile(path, {.ownerOnly = true}).ok());
  EXPECT_EQ(fileModeOf(path), 0400u);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(sv::readFile(path).ok());
  EXPECT_EQ(fileModeOf(path), 0644u);
}

TEST_F(ReadFile, ASecretFileOfAnotherOwnerThatIsOpenToOthersIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another owner";
  std::string path = at("creds");
  std::ofstream(path) << "secret";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // mkdtemp creates the directory with mode 0700. Unless it is opened, the child could not reach
  // the file and would fail with a different error.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // Root may change any file's bits, so the refusal is seen from an unprivileged reader.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first, because after setuid the process may no longer change it.
    // User 1 can read a 0644 file but does not own it, so tightening must fail. Exit code 3 tells
    // a failed setup from a wrong message, which gives 1.
    if (setgid(65534) != 0 || setuid(1) != 0) _exit(3);
    sv::Error err = sv::readFile(path, {.ownerOnly = true}).error();
    _exit(err.message() == path + ": permissions 0644 are too open and cannot be changed: "
                                  "operation not permitted"
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fileModeOf(path), 0644u);
}

}  // namespace
