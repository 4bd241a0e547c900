/*
 * Runs the snapshot files command in-process against a scripted service and checks the exit
 * status, both streams and the requests that were sent. A run first lists the snapshots to turn a
 * name or ID into an ID, then asks for the files of that ID with the path percent-encoded in the
 * query. Both answers therefore have to be queued before the run starts. The server and its record
 * of requests last for a whole test, while runFresh gives a run its own app and empty streams.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

// Two snapshots: a stopped sandbox's, ready, and one still uploading.
const std::string kSnapshotList =
    R"({"snapshots":[)"
    R"({"id":"s_1","name":"base","sourceMachineId":"m_web","template":{"id":"agent"},)"
    R"("rootSizeBytes":10,"createdAt":"2026-06-09T10:13:00Z","status":"ready"},)"
    R"({"id":"s_2","name":"live","sourceMachineId":"m_web","template":{"id":"agent"},)"
    R"("rootSizeBytes":10,"createdAt":"2026-06-09T10:14:00Z","status":"pending"}]})";

struct SnapshotFilesTest : testing::ServiceTest {};

// Found by name or ID in any status, and shown as files shows a sandbox's; no sandbox is
// looked at.
TEST_F(SnapshotFilesTest, BrowsesTheSavedRootFileSystem) {
  // With no path the root is asked for, so / goes out as %2F.
  const struct {
    std::vector<std::string> args;
    std::string request;
  } cases[] = {
      {{"snapshot", "files", "base"}, "GET /v1/snapshots/s_1/files?path=%2F"},
      {{"snapshot", "files", "s_1", "/etc"}, "GET /v1/snapshots/s_1/files?path=%2Fetc"},
      {{"snapshots", "files", "live", "/etc"}, "GET /v1/snapshots/s_2/files?path=%2Fetc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    srv.answer("GET /v1/snapshots", 200, kSnapshotList);
    srv.answer(c.request, 200,
               R"({"path":"/etc","type":"dir","size":4096,"mode":"drwxr-xr-x",)"
               R"("modTime":"2026-03-08T05:05:00Z","entries":[{"name":"os-release","type":"file",)"
               R"("size":386,"mode":"-rw-r--r--","modTime":"2026-03-08T05:05:00Z"}]})");
    // The server's record spans all cases, so the requests of this run begin at this index.
    const size_t before = srv.seen().size();
    auto r = runFresh(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // 05:05 UTC is shown as 14:05, nine hours later in the test's zone.
    EXPECT_EQ(r.out, "-rw-r--r--  386 B  2026-03-08 14:05  os-release\n");
    EXPECT_EQ(r.err, "");
    auto all = requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              (std::vector<std::string>{"GET /v1/snapshots", c.request}));
  }
}

TEST_F(SnapshotFilesTest, JSONAndRefusals) {
  srv.answer("GET /v1/snapshots", 200, kSnapshotList);
  srv.answer("GET /v1/snapshots/s_1/files?path=%2Fbin%2Fsh", 200,
             R"({"path":"/bin/sh","type":"file","size":2048,"mode":"-rwxr-xr-x",)"
             R"("modTime":"2026-03-08T05:05:00Z","binary":true})");
  EXPECT_EQ(t.run({"snapshot", "files", "--json", "base", "/bin/sh"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"path\": \"/bin/sh\",\n"
            "  \"type\": \"file\",\n"
            "  \"size\": 2048,\n"
            "  \"mode\": \"-rwxr-xr-x\",\n"
            "  \"modTime\": \"2026-03-08T05:05:00Z\",\n"
            "  \"binary\": true\n"
            "}\n");

  // Without --json the same answer is refused.
  srv.answer("GET /v1/snapshots", 200, kSnapshotList);
  srv.answer("GET /v1/snapshots/s_1/files?path=%2Fbin%2Fsh", 200,
             R"({"path":"/bin/sh","type":"file","size":2048,"mode":"-rwxr-xr-x",)"
             R"("modTime":"2026-03-08T05:05:00Z","binary":true})");
  // A new app is used because the streams of t already hold the JSON run.
  auto r = runFresh({"snapshot", "files", "base", "/bin/sh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // 2048 bytes / 1024 gives 2.0 KiB.
  EXPECT_EQ(r.err, "skelvane: /bin/sh is a binary file (2.0 KiB); not shown\n");

  // An unknown snapshot is not asked for.
  srv.answer("GET /v1/snapshots", 200, kSnapshotList);
  r = runFresh({"snapshot", "files", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "skelvane: no snapshot with ID or name \"nope\"\n");
  // The listing is still the last request, so no files request followed the failed lookup.
  EXPECT_EQ(requests().back(), "GET /v1/snapshots");
}

}  // namespace
}  // namespace skelvane
