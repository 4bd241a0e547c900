/*
 * Exercises atomic file replacement, owner-only permissions and file locks on real files, in a
 * temporary directory that each test gets fresh and that is removed afterwards. The write tests
 * judge a write from outside, by modes, contents and leftover names containing ".tmp-", even after
 * the writer was killed at a random moment. The lock tests set a second holder, a thread or a
 * forked child, against the first and learn of its progress through an atomic flag or a byte in a
 * pipe. Their order matters: a holder must be known to have the lock before the test checks that
 * others are kept out.
 */
#include "internal/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "internal/syserror.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "svprivXXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer. The finished name is read back from tmpl afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
  // No test cancels this context, so a lockFile call that is given it cannot end by cancellation.
  // The cancellation test makes a context of its own.
  sv::Context ctx;
};

// Uses lstat, so a symbolic link would report its own bits and not those of its target. The mask
// drops the file type and keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The temporary files in dir; none when a killed writer never got to create dir.
std::set<std::string> tempFilesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // Given an error_code, the iterator for a directory that cannot be opened equals the end
  // iterator instead of throwing, so the loop is skipped and the set stays empty.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename();
    if (name.find(".tmp-") != std::string::npos) names.insert(name);
  }
  return names;
}

TEST_F(PrivateFiles, CreatesMissingDirectoriesPrivate) {
  std::string dir = at("state/nested");
  // An Error is true when it holds a failure, so ASSERT_FALSE demands success here and in the
  // tests below.
  ASSERT_FALSE(sv::writeFileAtomic(dir + "/credentials.json", "{}\n", 0600));
  EXPECT_EQ(modeOf(at("state")), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/credentials.json"), 0600u);
  EXPECT_EQ(readFile(dir + "/credentials.json"), "{}\n");
  EXPECT_TRUE(tempFilesIn(dir).empty());
}

TEST_F(PrivateFiles, PermissionOfNewFileIsTheRequestedOne) {
  struct Case {
    const char* name;
    mode_t before;  // 0: no file before
    mode_t perm;
  };
  const Case cases[] = {
      {"new private", 0, 0600},
      {"new public", 0, 0644},
      {"public replaced by private", 0644, 0600},
      {"private replaced by public", 0600, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = at(c.name);
    // Only the rows with a non-zero before replace a file. In the third row 0644 is replaced with
    // 0600 requested, and 0600 must result: the mode comes from the call and is not inherited from
    // the old file.
    if (c.before) {
      ASSERT_FALSE(sv::writeFileAtomic(path, "old", c.before));
      ASSERT_EQ(modeOf(path), c.before);
    }
    ASSERT_FALSE(sv::writeFileAtomic(path, "new", c.perm));
    EXPECT_EQ(modeOf(path), c.perm);
    EXPECT_EQ(readFile(path), "new");
  }
}

TEST_F(PrivateFiles, ExistingDirectoryBecomesPrivate) {
  std::string dir = at("open");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The mode given to mkdir is cut by the umask. Under umask 077 the directory would already be
  // 0700 and the test would show nothing, so chmod sets 0755 exactly.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_FALSE(sv::writeFileAtomic(dir + "/f", "x", 0600));
  EXPECT_EQ(modeOf(dir), 0700u);

  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_FALSE(sv::ensurePrivateDir(dir));
  EXPECT_EQ(modeOf(dir), 0700u);
}

TEST_F(PrivateFiles, RestrictToOwnerClearsGroupAndOthers) {
  std::string path = at("key");
  ASSERT_FALSE(sv::writeFileAtomic(path, "secret", 0644));
  // The owner has read only here, while group and others have everything. Masking alone would give
  // 0400; the expected 0600 shows that the owner's write bit is set as well.
  ASSERT_EQ(chmod(path.c_str(), 0477), 0);
  ASSERT_FALSE(sv::restrictToOwner(path));
  EXPECT_EQ(modeOf(path), 0600u);
  sv::Error err = sv::restrictToOwner(at("missing"));
  EXPECT_EQ(err.message(), "stat " + at("missing") + ": no such file or directory");
}

TEST_F(PrivateFiles, FailedRenameLeavesOldStateAndNoTemporary) {
  // A non-empty directory at the target cannot be replaced by a file.
  std::string target = at("target");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  std::ofstream(target + "/inside") << "kept";

  // The failure comes at the rename, when the temporary file already exists, so this also checks
  // that the writer removes it on the way out.
  sv::Error err = sv::writeFileAtomic(target, "new", 0600);
  ASSERT_TRUE(err);
  const sv::SysError* sys = err.as<sv::SysError>();
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->op(), "rename");
  EXPECT_EQ(sys->errnum(), EISDIR);
  // The number that ends the temporary name is not known here, so the message is matched by its
  // start and its end only.
  EXPECT_TRUE(err.message().starts_with("rename " + at(".target.tmp-"))) << err.message();
  EXPECT_TRUE(err.message().ends_with(" " + target + ": is a directory")) << err.message();

  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(readFile(target + "/inside"), "kept");
  EXPECT_TRUE(tempFilesIn(root_).empty());
}

TEST_F(PrivateFiles, DirectoryThatCannotBeCreatedFailsWithSystemError) {
  // A regular file where a directory is needed fails even for root.
  std::ofstream(at("file")) << "x";
  std::string blocked = at("file");
  sv::Error err = sv::writeFileAtomic(blocked + "/sub/credentials.json", "{}\n", 0600);
  // The error names the existing file that blocks the path, not the deeper "sub" that was asked
  // for. Writing and locking must report it alike.
  EXPECT_EQ(err.message(), "mkdir " + blocked + ": not a directory");
  auto lock = sv::lockFile(blocked + "/sub/.lock", {ctx});
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(), "mkdir " + blocked + ": not a directory");
  EXPECT_EQ(readFile(blocked), "x");
}

TEST_F(PrivateFiles, PlantedTemporaryNameIsNotFollowed) {
  std::string victim = at("victim");
  std::ofstream(victim) << "untouched";
  ASSERT_EQ(symlink(victim.c_str(), at(".target.tmp-7").c_str()), 0);

  uint32_t next = 7;
  // The generator supplies the number in the temporary name. It gives 7 first, which the link
  // occupies, so the writer has to ask again and gets 8. Had it opened the name with 7, the text
  // would have gone through the link into victim.
  ASSERT_FALSE(sv::writeFileAtomic(at("target"), "new", 0600, [&] { return next++; }));
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(at(".target.tmp-7")));
  EXPECT_EQ(readFile(at("target")), "new");
  EXPECT_FALSE(fs::is_symlink(at("target")));
  EXPECT_EQ(tempFilesIn(root_), std::set<std::string>{".target.tmp-7"});
}

// Runs fn in a child process that ends with fn's status; the caller waits for it.
template <class Fn>
pid_t forkRun(Fn fn) {
  pid_t pid = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so
  // pending test output is not printed twice. If fork fails, its -1 goes back to the caller.
  if (pid == 0) _exit(fn());
  return pid;
}

// Returns the raw wait status, not the exit code. It is 0 only for a normal exit with code 0, so
// comparing it with 0 rules out signals too.
int waitExit(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST_F(PrivateFiles, KilledWriterLeavesOldOrNewContentWhole) {
  // Each text repeats a single letter, so a truncated file or a mix of two writes equals neither a
  // nor b. The size makes it likelier that the kill lands in the middle of a write.
  const std::string a(256 * 1024, 'A');
  const std::string b(256 * 1024, 'B');
  const std::string target = at("state/data.json");
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(1, 30);

  bool written = false;
  size_t temporaries = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = forkRun([&] {
      // The loop has no end of its own: the child returns only when a write fails. The parent
      // would then see a normal exit where it demands death by signal.
      for (int i = 0;; ++i)
        if (sv::writeFileAtomic(target, i % 2 ? b : a, 0600)) return 1;
    });
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = waitExit(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << status;

    if (fs::exists(target)) {
      written = true;
      std::string got = readFile(target);
      ASSERT_TRUE(got == a || got == b) << "size " << got.size();
    } else {
      // Before the first complete write the target may be missing. Once any round has seen it, it
      // must exist in every later one, since replacing it must leave no gap.
      ASSERT_FALSE(written) << "the file vanished after a complete write";
    }
    // Only the write in flight when killed may leave its temporary behind.
    size_t now = tempFilesIn(at("state")).size();
    // Leftovers add up over the rounds, so the bound is relative: after 3 in one round, at most 4
    // may be found in the next.
    ASSERT_LE(now, temporaries + 1);
    temporaries = now;
  }

  // A later complete write must succeed beside the leftovers, neither adding a temporary file nor
  // removing the old ones.
  std::set<std::string> before = tempFilesIn(at("state"));
  EXPECT_EQ(waitExit(forkRun([&] { return sv::writeFileAtomic(target, a, 0600) ? 1 : 0; })), 0);
  EXPECT_EQ(readFile(target), a);
  EXPECT_EQ(tempFilesIn(at("state")), before);
}

// Whether another holder could take path's lock right now.
bool lockIsFree(const std::string& path) {
  // A flock lock belongs to the open file description, so a fresh open competes even with a holder
  // in this same process. The file must exist already, as O_CREAT is not given.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  // If the attempt got the lock, closing the only descriptor gives it up again, so the probe
  // leaves nothing held.
  close(fd);
  return free;
}

TEST_F(PrivateFiles, LockExcludesAnotherHolderInTheSameProcess) {
  std::string path = at("state/.lock");
  auto first = sv::lockFile(path, {ctx});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(modeOf(at("state")), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  std::atomic<bool> acquired{false};
  std::thread second([&] {
    auto lock = sv::lockFile(path, {ctx});
    EXPECT_TRUE(lock.ok());
    acquired = true;
  });
  // If the thread starts late, the check below passes without having tested the wait; a slow
  // machine cannot make it fail.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(acquired);
  // Must come before the join: the second thread waits for this lock, and nothing cancels its
  // context.
  first->unlock();
  second.join();
  EXPECT_TRUE(acquired);
  // The second holder's lock went with its scope.
  EXPECT_TRUE(lockIsFree(path));
}

// Waits up to timeout for one byte on fd.
bool readByte(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // Anything but one ready descriptor counts as no byte, a timeout or an error alike. At end of
  // file poll may report readiness, but read then returns 0 and the result is still false.
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  char c;
  return read(fd, &c, 1) == 1;
}

TEST_F(PrivateFiles, LockExcludesAnotherProcess) {
  std::string path = at(".lock");
  auto held = sv::lockFile(path, {ctx});
  ASSERT_TRUE(held.ok());

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = forkRun([&] {
    // The inherited copy of the parent's lock is left alone: it is the parent's.
    auto lock = sv::lockFile(path, {ctx});
    if (!lock.ok()) return 1;
    // The byte is sent only after the child has the lock, so its arrival in the parent proves the
    // acquisition.
    return write(pipefd[1], "x", 1) == 1 ? 0 : 1;
  });
  EXPECT_FALSE(readByte(pipefd[0], 300ms)) << "child took a held lock";
  held->unlock();
  // The parent keeps its own write end open, so a child that dies without writing shows up as a
  // timeout and not as end of file.
  EXPECT_TRUE(readByte(pipefd[0], 5000ms));
  EXPECT_EQ(waitExit(pid), 0);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(PrivateFiles, KilledHolderFreesTheLockAtOnce) {
  std::string path = at(".lock");
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = forkRun([&] {
    auto lock = sv::lockFile(path, {ctx});
    if (!lock.ok() || write(pipefd[1], "x", 1) != 1) return 1;
    // Keeps the child alive with the lock held until the signal comes, so that only its death can
    // release the lock.
    pause();
    return 0;
  });
  ASSERT_TRUE(readByte(pipefd[0], 5000ms));
  EXPECT_FALSE(lockIsFree(path));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Once the child has been waited for, its descriptors are closed and the lock with them, so the
  // time measured below does not include its dying.
  waitExit(pid);

  auto t0 = std::chrono::steady_clock::now();
  auto lock = sv::lockFile(path, {ctx});
  EXPECT_TRUE(lock.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(PrivateFiles, CancellationEndsALockWaitAndAFreeLockIsTakenEvenThen) {
  std::string path = at(".lock");
  auto held = sv::lockFile(path, {ctx});
  ASSERT_TRUE(held.ok());

  sv::Context waiting;
  std::atomic<bool> ended{false};
  // Only a starting value, replaced by the thread. The main thread reads got after the join, which
  // orders the two accesses.
  sv::Result<sv::FileLock> got = sv::Error::make("not yet");
  std::thread second([&] {
    got = sv::lockFile(path, {waiting});
    ended = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended) << "took a held lock";
  waiting.cancel();
  second.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is<sv::CanceledError>());
  EXPECT_FALSE(lockIsFree(path)) << "the first holder lost its lock";

  held->unlock();
  // The context is still cancelled at this point. Success therefore requires that lockFile tries
  // the lock before cancellation can end the call.
  auto again = sv::lockFile(path, {waiting});
  EXPECT_TRUE(again.ok()) << "a free lock is taken even with a cancelled context";
}

}  // namespace
}  // namespace skelvane
