#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using testing::apiErrorJSON;
using testing::machineJSON;

// 05:05 UTC is 14:05 in the tests' zone, nine hours east.
const std::string kTime = R"("modTime":"2026-03-08T05:05:00Z")";

std::string entry(const std::string& name, const std::string& type, int64_t size,
                  const std::string& mode, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","type":")" + type + R"(","size":)" + std::to_string(size) +
         R"(,"mode":")" + mode + R"(",)" + kTime + extra + "}";
}

std::string dir(const std::string& path, const std::vector<std::string>& entries,
                const std::string& extra = "") {
  std::string out = R"({"path":")" + path + R"(","type":"dir","size":4096,"mode":"drwxr-xr-x",)" +
                    kTime + R"(,"entries":[)";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]" + extra + "}";
}

const std::string kRoot =
    dir("/", {
                 entry("etc", "dir", 4096, "drwxr-xr-x"),
                 entry("notes.txt", "file", 1536, "-rw-r--r--"),
                 entry("hosts", "symlink", 10, "Lrwxrwxrwx", R"(,"target":"/etc/hosts")"),
             });
const std::string kRootListing =
    "drwxr-xr-x  -        2026-03-08 14:05  etc/\n"
    "-rw-r--r--  1.5 KiB  2026-03-08 14:05  notes.txt\n"
    "Lrwxrwxrwx  10 B     2026-03-08 14:05  hosts -> /etc/hosts\n";

struct FilesTest : testing::ServiceTest {
  void running() {
    srv.answer("GET /v1/machines/box", 200, machineJSON("m_box", "box", "running"));
  }
};

TEST_F(FilesTest, WrongArgumentCounts) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"files"}, "files: usage: skelvane files <id-or-name> [PATH]"},
      {{"files", "--json"}, "files: usage: skelvane files <id-or-name> [PATH]"},
      {{"files", "box", "/etc", "/var"}, "files: usage: skelvane files <id-or-name> [PATH]"},
      {{"snapshot", "files"}, "snapshot files: usage: skelvane snapshot files <id-or-name> [PATH]"},
      {{"snapshot", "files", "s", "/", "x", "--json"},
       "snapshot files: usage: skelvane snapshot files <id-or-name> [PATH]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runFresh(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "skelvane: " + c.err + "\n" + globalUsage());
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(FilesTest, ListsTheRootByDefault) {
  running();
  srv.answer("GET /v1/machines/m_box/files?path=%2F", 200, kRoot);
  EXPECT_EQ(t.run({"files", "box"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), kRootListing);
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(FilesTest, JSONFlagAnywhereGivesTheAnswerAsJSON) {
  const std::string answer =
      dir("/etc", {entry("hosts", "file", 12, "-rw-r--r--")}, R"(,"truncated":false)");
  const std::string want = R"({
  "path": "/etc",
  "type": "dir",
  "size": 4096,
  "mode": "drwxr-xr-x",
  "modTime": "2026-03-08T05:05:00Z",
  "entries": [
    {
      "name": "hosts",
      "type": "file",
      "size": 12,
      "mode": "-rw-r--r--",
      "modTime": "2026-03-08T05:05:00Z"
    }
  ]
}
)";
  for (const auto& args : {std::vector<std::string>{"files", "box", "/etc", "--json"},
                           std::vector<std::string>{"files", "--json", "box", "/etc"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    running();
    srv.answer("GET /v1/machines/m_box/files?path=%2Fetc", 200, answer);
    auto r = runFresh(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(FilesTest, APathIsOneQueryValue) {
  running();
  srv.answer("GET /v1/machines/m_box/files?path=%2Fmy+dir%2Fa%26b%3F", 200,
             dir("/my dir/a&b?", {}));
  EXPECT_EQ(t.run({"files", "box", "/my dir/a&b?"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "");
}

TEST_F(FilesTest, ACutListingSaysSo) {
  std::vector<std::string> entries;
  for (int i = 0; i < 1000; ++i)
    entries.push_back(entry("f" + std::to_string(i), "file", i, "-rw-r--r--"));
  running();
  srv.answer("GET /v1/machines/m_box/files?path=%2Fbig", 200,
             dir("/big", entries, R"(,"truncated":true)"));
  EXPECT_EQ(t.run({"files", "box", "/big"}), 0) << t.err.str();
  const std::string out = t.out.str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1000);
  EXPECT_TRUE(out.starts_with("-rw-r--r--  0 B    2026-03-08 14:05  f0\n")) << out.substr(0, 200);
  EXPECT_TRUE(out.ends_with("-rw-r--r--  999 B  2026-03-08 14:05  f999\n"));
  EXPECT_EQ(t.err.str(), "Only the first 1000 entries of /big are shown.\n");
}

// The names in a listing come from the sandbox, so they cannot steer the terminal; a file's
// content is what the user asked to see, byte for byte.
TEST_F(FilesTest, NamesAreEscapedContentIsNot) {
  running();
  srv.answer("GET /v1/machines/m_box/files?path=%2Ft", 200,
             dir("/t", {entry("a\\u001b[2Jb", "file", 1, "-rw-r--r--"),
                        entry("two\\nlines\\tx", "file", 2, "-rw-r--r--")}));
  running();
  srv.answer("GET /v1/machines/m_box/files?path=%2Ft%2Fa", 200,
             R"({"path":"/t/a","type":"file","size":9,"mode":"-rw-r--r--",)" + kTime +
                 R"(,"content":"\u001b[1mX\u0000\n\t"})");
  EXPECT_EQ(t.run({"files", "box", "/t"}), 0) << t.err.str();
  // One row per entry, whatever its name holds.
  EXPECT_EQ(t.out.str(),
            "-rw-r--r--  1 B  2026-03-08 14:05  a\\x1b[2Jb\n"
            "-rw-r--r--  2 B  2026-03-08 14:05  two\\nlines\\tx\n");
  auto r = runFresh({"files", "box", "/t/a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\x1b[1mX\0\n\t", 8));
}

TEST_F(FilesTest, OneFile) {
  const struct {
    std::string answer;
    int status;
    std::string out, err;
  } cases[] = {
      // No line feed is added to text that has none.
      {R"({"path":"/etc/hostname","type":"file","size":3,"mode":"-rw-r--r--",)" + kTime +
           R"(,"content":"box"})",
       0, "box", ""},
      {R"({"path":"/var/log/big.log","type":"file","size":5242880,"mode":"-rw-r--r--",)" + kTime +
           R"(,"content":"line 1\nline","truncated":true})",
       0, "line 1\nline", "\n/var/log/big.log is 5.0 MiB; only the first 11 B is shown.\n"},
      {R"({"path":"/bin/ls","type":"file","size":142312,"mode":"-rwxr-xr-x",)" + kTime +
           R"(,"binary":true})",
       1, "", "skelvane: /bin/ls is a binary file (139.0 KiB); not shown\n"},
      {R"({"path":"/empty","type":"file","size":0,"mode":"-rw-r--r--",)" + kTime + "}", 0, "", ""},
      {R"({"path":"/dev/null","type":"chardev","size":0,"mode":"Dcrw-rw-rw-",)" + kTime + "}", 0,
       "Dcrw-rw-rw- /dev/null (not a regular file)\n", ""},
      {R"({"path":"/etc/mtab","type":"symlink","size":19,"mode":"Lrwxrwxrwx",)" + kTime + "}", 0,
       "Lrwxrwxrwx /etc/mtab (not a regular file)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    running();
    srv.answer("GET /v1/machines/m_box/files?path=%2Fx", 200, c.answer);
    auto r = runFresh({"files", "box", "/x"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(FilesTest, AStoppedSandboxIsNotAsked) {
  srv.answer("GET /v1/machines/box", 200, machineJSON("m_box", "box", "stopped"));
  EXPECT_EQ(t.run({"files", "box"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: sandbox box is stopped; run `skelvane start box`\n");
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/machines/box"});
}

TEST_F(FilesTest, ServiceErrorsEndTheCommand) {
  running();
  srv.answer("GET /v1/machines/m_box/files?path=%2Fnope", 404,
             apiErrorJSON("not_found", "no such file or directory"));
  EXPECT_EQ(t.run({"files", "box", "/nope"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: error not_found: no such file or directory\n");
  EXPECT_EQ(t.out.str(), "");
}

}  // namespace
}  // namespace skelvane
