// Browsing files on the devserver: live files of running sandboxes and the root file system
// kept in snapshots, what is cut or refused, and that no path leads outside.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/devserver/reach_fixture.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using Files = SandboxReachTest;
using nlohmann::json;
namespace fs = std::filesystem;

// 1 << 20 is 1048576 bytes, the most of a file that the answers are expected to show. The
// long-file test builds its text around this number.
constexpr size_t kFilesMiB = 1 << 20;

// Missing parent directories are made first, since an ofstream does not create them. Binary mode
// keeps NUL bytes and line ends as given, and an existing file is replaced. The stream is a
// temporary, so the file is closed before the next statement sends a request.
void writeDataFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Fixes path's modification time (not following a link) at 2025-01-02T03:04:05.5Z.
void touch(const fs::path& path) {
  // The first entry is the access time and the second the modification time. The half second lets
  // the tests see that fractions are kept.
  timespec times[2] = {{1735787045, 500000000}, {1735787045, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Uses lstat, so a link gives its own size and not its target's; -1 means the path could not be
// read. Directory sizes depend on the file system below, so expected answers take them from here
// instead of fixing a number.
int64_t sizeOf(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Must name the same instant as the seconds in touch(). The fraction .500000000 is written as .5,
// without trailing zeros.
constexpr const char* kTouched = "2025-01-02T03:04:05.5Z";

// The query is appended unchanged, so it must bring its own "?" and escaping. An empty query asks
// for the root.
std::string filesPath(const std::string& ref, const std::string& query) {
  return "/v1/machines/" + ref + "/files" + query;
}

class LiveFiles : public Files {
 protected:
  // A running sandbox web with its first files, guest user ada.
  void SetUp() override {
    // A fatal assertion inside start() only leaves start(); this wrapper makes SetUp stop as well,
    // before it uses a server that is not there.
    ASSERT_NO_FATAL_FAILURE(start());
    id_ = devMachine({{"name", "web"}, {"guestUser", "ada"}})["id"];
    // The first look gives it its files.
    ASSERT_EQ(send("GET", filesPath("web", "")).status, 200);
    // Tests write straight into the directory that the devserver serves for this sandbox, so a
    // change there shows in the next answer without a restart.
    root_ = fs::path(dataPath()) / "machines" / id_;
    home_ = root_ / "data" / "home" / "ada";
  }
  std::string id_;
  fs::path root_, home_;
};

TEST_F(LiveFiles, ADirectoryListsItsEntriesByName) {
  writeDataFile(root_ / "srv" / "b.txt", "bee\n");
  fs::create_directory(root_ / "srv" / "a-dir");
  fs::create_symlink("b.txt", root_ / "srv" / "link");
  fs::permissions(root_ / "srv" / "b.txt", fs::perms(0640));
  fs::permissions(root_ / "srv" / "a-dir", fs::perms(0755));
  fs::permissions(root_ / "srv", fs::perms(0750));
  // Times are set after the entries are made, because adding an entry changes the directory's own
  // modification time. The empty name yields "srv/", which is the directory itself.
  for (const char* name : {"b.txt", "a-dir", "link", ""}) touch(root_ / "srv" / name);
  auto a = send("GET", filesPath("web", "?path=%2Fsrv"));
  ASSERT_EQ(a.status, 200) << a.text;
  // The whole text is compared, which fixes key order too. "bee\n" gives size 4, and the link's
  // size 5 is the length of its target "b.txt".
  EXPECT_EQ(
      a.text,
      fmt::format(
          R"({{"path":"/srv","type":"dir","size":{},"mode":"drwxr-x---","modTime":"{}","entries":[)"
          R"({{"name":"a-dir","type":"dir","size":{},"mode":"drwxr-xr-x","modTime":"{}"}},)"
          R"({{"name":"b.txt","type":"file","size":4,"mode":"-rw-r-----","modTime":"{}"}},)"
          R"({{"name":"link","type":"symlink","size":5,"mode":"lrwxrwxrwx","modTime":"{}","target":"b.txt"}}]}})",
          sizeOf(root_ / "srv"), kTouched, sizeOf(root_ / "srv" / "a-dir"), kTouched, kTouched,
          kTouched));

  // The root by default, by ID too; "." and ".." are cleaned out of the path shown.
  a = send("GET", filesPath(id_, ""));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["path"], "/");
  std::vector<std::string> names;
  for (const auto& e : a.body["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"data", "etc", "srv"}));
  // The query decodes to srv/./../srv/, a relative path with a trailing slash. It is read from the
  // sandbox's root and shown as /srv.
  a = send("GET", filesPath("web", "?path=srv%2F.%2F..%2Fsrv%2F"));
  EXPECT_EQ(a.body["path"], "/srv");
  EXPECT_EQ(a.body["entries"].size(), 3u);
}

TEST_F(LiveFiles, TextIsShownBinaryFlaggedAndLongFilesCut) {
  writeDataFile(root_ / "etc" / "my notes.txt", "line\nno newline");
  touch(root_ / "etc" / "my notes.txt");
  fs::permissions(root_ / "etc" / "my notes.txt", fs::perms(0644));
  // Sent as clients send it, "+" for the blank (the fixture's client would escape the "+").
  auto c = client();
  c.set_url_encode(false);
  // This request does not go through send(), so the token is added by hand.
  auto raw = c.Get(filesPath("web", "?path=%2Fetc%2Fmy+notes.txt"),
                   {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(raw);
  // Size 15 is 5 bytes for "line\n" and 10 for "no newline"; no line end is added to the content.
  EXPECT_EQ(raw->body,
            fmt::format(R"({{"path":"/etc/my notes.txt","type":"file","size":15,)"
                        R"("mode":"-rw-r--r--","modTime":"{}","content":"line\nno newline"}})",
                        kTouched));
  Answer a;

  // NUL bytes or bytes that are not UTF-8 make a file binary: no content at all.
  writeDataFile(root_ / "bin" / "nul", std::string("a\0b", 3));
  // 0xE9 begins a multi-byte character in UTF-8, but nothing follows it here, so the text is not
  // valid UTF-8.
  writeDataFile(root_ / "bin" / "latin1", "caf\xE9");
  for (const char* name : {"nul", "latin1"}) {
    touch(root_ / "bin" / name);
    fs::permissions(root_ / "bin" / name, fs::perms(0755));
    a = send("GET", filesPath("web", std::string("?path=/bin/") + name));
    EXPECT_EQ(a.text,
              fmt::format(R"({{"path":"/bin/{}","type":"file","size":{},"mode":"-rwxr-xr-x",)"
                          R"("modTime":"{}","binary":true}})",
                          name, sizeOf(root_ / "bin" / name), kTouched));
  }

  // A long file keeps its first mebibyte, without splitting a character.
  std::string text(kFilesMiB - 1, 'a');
  // The two bytes of this character sit at offsets 1048575 and 1048576, on either side of the
  // limit. Cutting at exactly 1048576 bytes would keep half of it, so the content must end one
  // byte earlier.
  text += "\xC3\xA9 and more";
  writeDataFile(home_ / "long.txt", text);
  a = send("GET", filesPath("web", "?path=/data/home/ada/long.txt"));
  ASSERT_EQ(a.status, 200);
  // The size stays that of the whole file, 1048575 + 2 + 9 = 1048586 bytes, though the content is
  // shorter.
  EXPECT_EQ(a.body["size"], text.size());
  EXPECT_EQ(a.body["content"].get<std::string>(), std::string(kFilesMiB - 1, 'a'));
  EXPECT_EQ(a.body["truncated"], true);
  // A cut through a character must not make valid text look binary.
  EXPECT_FALSE(a.body.contains("binary"));
  // An empty file has no content key and is not cut.
  writeDataFile(home_ / "empty", "");
  a = send("GET", filesPath("web", "?path=/data/home/ada/empty"));
  EXPECT_FALSE(a.body.contains("content"));
  EXPECT_FALSE(a.body.contains("truncated"));
  EXPECT_EQ(a.body["type"], "file");
}

TEST_F(LiveFiles, ALongListingKeepsItsFirstThousandEntries) {
  // Names are padded to four digits so that order by name is also order by number: f0000 to f1000,
  // one more than the listing keeps.
  for (int i = 0; i < 1001; ++i) writeDataFile(root_ / "many" / fmt::format("f{:04}", i), "");
  auto a = send("GET", filesPath("web", "?path=/many"));
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.body["entries"].size(), 1000u);
  EXPECT_EQ(a.body["entries"][0]["name"], "f0000");
  EXPECT_EQ(a.body["entries"][999]["name"], "f0999");
  EXPECT_EQ(a.body["truncated"], true);
  // Exactly 1000 entries remain, the largest listing that is not cut.
  fs::remove(root_ / "many" / "f1000");
  EXPECT_FALSE(send("GET", filesPath("web", "?path=/many")).body.contains("truncated"));
}

TEST_F(LiveFiles, NoPathLeadsOutOfTheSandbox) {
  // The host must have this file, or the 404 answers below would prove nothing.
  ASSERT_TRUE(fs::exists("/etc/passwd"));
  fs::create_symlink("/etc", home_ / "host-etc");
  fs::create_symlink("/etc/passwd", home_ / "passwd");
  fs::create_symlink("../../../../../../../../etc/passwd", home_ / "climb");
  fs::create_symlink("loop", home_ / "loop");
  struct Case {
    std::string path;
    int status;
    std::string content;  // for 200
  };
  // A trailing slash asks for what a link leads to, not for the link. Absolute targets and surplus
  // ".." steps end at the sandbox's own root, whose /etc holds hostname but no passwd. A link to
  // itself gives 400, and a plain file with a trailing slash gives 404.
  const Case cases[] = {
      {"/../../../../etc/passwd", 404, ""},
      {"../../../../../etc/hostname", 200, "web\n"},
      // A link to /etc is the sandbox's /etc.
      {"/data/home/ada/host-etc/passwd", 404, ""},
      {"/data/home/ada/host-etc/hostname", 200, "web\n"},
      {"/data/home/ada/passwd/", 404, ""},
      {"/data/home/ada/climb/", 404, ""},
      {"/data/home/ada/loop/", 400, ""},
      {"/etc/hostname/", 404, ""},
      {"/nowhere", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = send("GET", filesPath("web", "?path=" + c.path));
    EXPECT_EQ(a.status, c.status) << a.text;
    if (c.status == 200) {
      EXPECT_EQ(a.body["content"], c.content);
    } else if (c.status == 404) {
      EXPECT_EQ(a.body["error"]["code"], "not_found");
    }
  }
  // A link itself is shown as a link, not followed.
  auto a = send("GET", filesPath("web", "?path=/data/home/ada/passwd"));
  EXPECT_EQ(a.body["type"], "symlink");
  EXPECT_EQ(a.body["mode"], "lrwxrwxrwx");
  EXPECT_FALSE(a.body.contains("content"));
  // And a listing through the link lists the sandbox's /etc.
  a = send("GET", filesPath("web", "?path=/data/home/ada/host-etc/"));
  // One entry shows that this is the sandbox's directory: the host's /etc holds at least passwd,
  // as checked at the start.
  ASSERT_EQ(a.body["entries"].size(), 1u) << a.text;
  EXPECT_EQ(a.body["entries"][0]["name"], "hostname");
}

TEST_F(Files, OnlyRunningSandboxesOfTheCallerAreBrowsed) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "off"}, {"state", "stopped"}});
  // Another user's sandbox gets the same 404 as an unknown name, so the answer does not tell that
  // it exists.
  std::string theirs = othersSandbox();
  expectRefused({
      {"GET", filesPath("off", ""), "", 409, "machine_not_running"},
      {"GET", filesPath("nosuch", ""), "", 404, "not_found"},
      {"GET", filesPath(theirs, ""), "", 404, "not_found"},
      {"GET", "/v1/snapshots/sn_nosuch/files", "", 404, "not_found"},
  });
  EXPECT_EQ(send("GET", filesPath("off", "")).body["error"]["message"],
            "sandbox off is stopped; start it before browsing its files");
}

TEST_F(Files, SnapshotFilesKeepWhatWasSavedAndLeaveTheDataDiskOut) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string id = devMachine({{"name", "web"}, {"guestUser", "ada"}})["id"];
  // Files are made at the first look, so this request must come before the snapshot for there to
  // be something to save.
  ASSERT_EQ(send("GET", filesPath("web", "")).status, 200);
  fs::path root = fs::path(dataPath()) / "machines" / id;
  writeDataFile(root / "etc" / "motd", "old\n");
  auto a = send("POST", "/v1/machines/web/snapshots", R"({"name":"saved"})", newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  std::string snap = a.body["id"];
  // The live file changes after the snapshot is taken. The snapshot must still answer "old\n", so
  // it cannot share this file with the sandbox.
  writeDataFile(root / "etc" / "motd", "new\n");
  EXPECT_EQ(send("GET", filesPath("web", "?path=/etc/motd")).body["content"], "new\n");

  for (const std::string& ref : {snap, std::string("saved")}) {
    SCOPED_TRACE(ref);
    a = send("GET", "/v1/snapshots/" + ref + "/files?path=%2Fetc%2Fmotd");
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body["content"], "old\n");
  }
  a = send("GET", "/v1/snapshots/" + snap + "/files");
  std::vector<std::string> names;
  for (const auto& e : a.body["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"etc"}));
  // The data disk was saved on disk with the snapshot; it is the browsing that leaves it out, both
  // in the listing and when its path is asked for directly.
  EXPECT_TRUE(fs::exists(fs::path(dataPath()) / "snapshots" / snap / "data" / "home" / "ada"));
  a = send("GET", "/v1/snapshots/" + snap + "/files?path=/data/home/ada");
  EXPECT_EQ(a.status, 404) << a.text;

  // A snapshot that saved no files (set up through /_dev/) has an empty root.
  auto dev = client().Post("/_dev/snapshots", R"({"name":"bare"})", "application/json");
  ASSERT_TRUE(dev);
  a = send("GET", "/v1/snapshots/bare/files");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["type"], "dir");
  EXPECT_FALSE(a.body.contains("entries"));
}

}  // namespace
}  // namespace sv::e2e
