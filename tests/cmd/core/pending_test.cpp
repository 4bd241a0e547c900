/*
 * Checks the on-disk store of idempotency keys, which lets a repeated command send its earlier key
 * again instead of starting a second mutation. begin looks up the entry for a mutation, has its
 * age and operation judged, and returns a key together with a flag saying whether it was reused;
 * recordOp then ties that key to an operation. A separate check, definitive, sorts errors into
 * final refusals and open outcomes. The clock and the operation reader are passed in as functions,
 * so the tests control ages and service answers directly.
 */
#include "cmd/skelvane/core/pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "internal/json.h"
#include "pkg/skelvaneapi/errors.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using skelvaneapi::Operation;
using sv::e2e::TempDir;
using sv::testutil::readFile;

// The half second is deliberate input for the file format test, which expects it as "20.5Z".
const sv::Time kPendingNow = sv::Time::unix(1781000000, 500000000);
constexpr int64_t kHour = 3600;

// Writes past the store, so a test can plant content the store would not produce. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before the next line
// runs.
void writeAllPending(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The reader holds its own copy of the result and gives it for any operation ID. The counter is
// held by pointer and must outlive the reader.
operationReader answering(sv::Result<Operation> r, int* calls = nullptr) {
  return [r, calls](const sv::Context&, const std::string&) {
    if (calls) ++*calls;
    return r;
  };
}

Operation inState(const std::string& state) {
  Operation op;
  op.ID = "op_1";
  op.State = state;
  return op;
}

// Status, code and the retryable flag are set separately, so a case can combine them freely, such
// as a 409 marked retryable.
sv::Error pendingApiError(int status, const std::string& code, bool retryable = false) {
  return sv::makeError<skelvaneapi::APIError>(status,
                                              skelvaneapi::Error{code, "x", "", retryable, {}});
}

// An entry without an operation is reusable for up to one hour, that hour included. With an
// operation it lasts longer, at 23 hours but not at 25, provided the operation is unfinished. A
// 404 ends reuse, but a failed read such as a 503 or a refused connection keeps the key, since the
// operation may still be running. An empty key is never reusable.
TEST(PendingStore, ReusableByAgeOperationAndReadOutcome) {
  struct Case {
    const char* name;
    int64_t ageSec;
    std::string key, opID;
    sv::Result<Operation> read;
    bool want;
  };
  const sv::Error transport = sv::Error::make("dial tcp: connection refused");
  const std::vector<Case> cases = {
      {"unsent, 59 minutes", 59 * 60, "ik_a", "", inState("running"), true},
      {"unsent, exactly 1 hour", kHour, "ik_a", "", inState("running"), true},
      {"unsent, 61 minutes", 61 * 60, "ik_a", "", inState("running"), false},
      {"in progress, 23 hours", 23 * kHour, "ik_a", "op_1", inState("running"), true},
      {"queued, 2 hours", 2 * kHour, "ik_a", "op_1", inState("queued"), true},
      {"in progress, 25 hours", 25 * kHour, "ik_a", "op_1", inState("running"), false},
      {"succeeded", 60, "ik_a", "op_1", inState("succeeded"), false},
      {"failed", 60, "ik_a", "op_1", inState("failed"), false},
      {"operation unknown", 60, "ik_a", "op_1", pendingApiError(404, "not_found"), false},
      {"service down", 60, "ik_a", "op_1", pendingApiError(503, "unavailable", true), true},
      {"unreachable", 60, "ik_a", "op_1", transport, true},
      {"no key", 60, "", "op_1", inState("running"), false},
  };
  TempDir dir;
  pendingStore store(
      dir.path(), [] { return kPendingNow; }, nullptr);
  sv::Context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    // Keeping the same nanoseconds as the clock makes the age a whole number of seconds, so the
    // one-hour case sits exactly on the limit and not half a second to one side.
    pendingEntry e{c.key, c.opID, sv::Time::unix(kPendingNow.sec - c.ageSec, kPendingNow.nsec)};
    EXPECT_EQ(store.reusable(ctx, answering(c.read, &reads), e), c.want);
    // The operation is asked about only when its age and key allow reuse at all.
    EXPECT_LE(reads, 1);
  }
}

// A definitive error means the service has turned the request down for good. The 5xx, transport
// and cancelled cases leave the outcome open, and 401 and 408 do not count as final either. The
// retryable flag outranks the status, so the same 409 gives both answers, and an API error is
// still recognised inside a wrapping error.
TEST(PendingStore, DefinitiveRefusals) {
  struct Case {
    const char* name;
    sv::Error err;
    bool want;
  };
  const std::vector<Case> cases = {
      {"409", pendingApiError(409, "conflict"), true},
      {"422", pendingApiError(422, "invalid_argument"), true},
      {"404", pendingApiError(404, "not_found"), true},
      {"409 marked retryable", pendingApiError(409, "conflict", true), false},
      {"401", pendingApiError(401, "unauthenticated"), false},
      {"408", pendingApiError(408, "deadline_exceeded"), false},
      {"500", pendingApiError(500, "internal"), false},
      {"503", pendingApiError(503, "unavailable", true), false},
      {"transport", sv::Error::make("connection reset"), false},
      {"cancelled", sv::canceledError(), false},
      {"wrapped 409", sv::Error::wrap("start", pendingApiError(409, "conflict")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(definitive(c.err), c.want);
  }
}

TEST(PendingStore, BeginStoresANewKeyAndReusesItWhileUnanswered) {
  TempDir dir;
  sv::Time now = kPendingNow;
  // The clock captures now by reference, so assigning to it later ages the entries already stored.
  pendingStore store(dir.path(), [&] { return now; }, nullptr);
  sv::Context ctx;
  // ADD_FAILURE records the failure without leaving the function, so a result must still be
  // returned.
  const auto neverRead = [](const sv::Context&, const std::string&) -> sv::Result<Operation> {
    ADD_FAILURE() << "an entry without an operation is judged by age alone";
    return inState("running");
  };

  auto first = store.begin(ctx, "http://s|stop|m_a", neverRead);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->second);
  EXPECT_EQ(first->first.size(), 35u);
  // Stored before anything is sent, with the time in UTC and no operation.
  auto stored = store.get("http://s|stop|m_a");
  // Two things are checked: that the file could be read, and that the entry was found. A missing
  // entry is a successful read with a false flag.
  ASSERT_TRUE(stored && stored->second);
  EXPECT_EQ(stored->first.Key, first->first);
  EXPECT_EQ(stored->first.OperationID, "");

  // The entry is now 1799.5 seconds old, well inside the hour allowed without an operation.
  now = sv::Time::unix(kPendingNow.sec + 30 * 60, 0);
  auto again = store.begin(ctx, "http://s|stop|m_a", neverRead);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second);
  EXPECT_EQ(again->first, first->first);

  // Another option or another server is another mutation.
  auto other = store.begin(ctx, "http://s|stop|m_a|timeout=2", neverRead);
  auto elsewhere = store.begin(ctx, "http://t|stop|m_a", neverRead);
  ASSERT_TRUE(other && elsewhere);
  EXPECT_FALSE(other->second);
  EXPECT_FALSE(elsewhere->second);
  EXPECT_NE(other->first, first->first);
  // One entry each for the original, the timeout variant and the other server; reusing the first
  // key added none.
  EXPECT_EQ(store.load()->Entries.size(), 3u);

  // Once the operation is known and done, the key is replaced.
  ASSERT_FALSE(store.recordOp(ctx, "http://s|stop|m_a", first->first, "op_1"));
  // The entry is still young enough, so it is the finished state alone that forces a new key.
  auto after = store.begin(ctx, "http://s|stop|m_a", answering(inState("succeeded")));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->second);
  EXPECT_NE(after->first, first->first);
}

// Compares the file byte for byte. An entry with no operation leaves out "operationId" altogether
// instead of writing an empty string.
TEST(PendingStore, FileFormat) {
  TempDir dir;
  sv::Context ctx;
  // This clock reports an offset of nine hours, yet the entry made by recordOp must be written in
  // UTC.
  pendingStore store(
      dir.path(), [] { return sv::Time::unix(kPendingNow.sec, kPendingNow.nsec, 9 * 3600); },
      nullptr);
  // The writing calls return an error, so false means success. No entry exists yet, so recordOp
  // has to create one and stamp it from the store's clock.
  ASSERT_FALSE(store.recordOp(ctx, "http://s|rm|m_a", "ik_1", "op_9"));
  ASSERT_FALSE(store.put(ctx, "http://s|start|m_b", {"ik_2", "", kPendingNow}));
  EXPECT_EQ(readFile(store.path()),
            "{\n"
            "  \"entries\": {\n"
            "    \"http://s|rm|m_a\": {\n"
            "      \"key\": \"ik_1\",\n"
            "      \"operationId\": \"op_9\",\n"
            "      \"createdAt\": \"2026-06-09T10:13:20.5Z\"\n"
            "    },\n"
            "    \"http://s|start|m_b\": {\n"
            "      \"key\": \"ik_2\",\n"
            "      \"createdAt\": \"2026-06-09T10:13:20.5Z\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(stat(store.path().c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // recordOp with another key replaces the entry; remove leaves the others alone.
  ASSERT_FALSE(store.recordOp(ctx, "http://s|rm|m_a", "ik_3", "op_10"));
  auto e = store.get("http://s|rm|m_a");
  ASSERT_TRUE(e && e->second);
  EXPECT_EQ(e->first.Key, "ik_3");
  EXPECT_EQ(e->first.OperationID, "op_10");
  ASSERT_FALSE(store.remove(ctx, "http://s|rm|m_a"));
  EXPECT_EQ(store.load()->Entries.size(), 1u);
  EXPECT_TRUE(store.get("http://s|start|m_b")->second);
}

// A key that cannot be saved could not be found again after a lost answer, so begin must fail and
// not hand one out. Null entries are the exception: they load as an empty store.
TEST(PendingStore, DamagedOrUnwritableStoreStopsTheMutation) {
  sv::Context ctx;
  const auto reader = answering(inState("running"));
  {
    SCOPED_TRACE("entries null");
    TempDir dir;
    pendingStore store(
        dir.path(), [] { return kPendingNow; }, nullptr);
    writeAllPending(store.path(), R"({"entries":null})");
    auto f = store.load();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Entries.empty());
  }
  {
    SCOPED_TRACE("not JSON");
    TempDir dir;
    pendingStore store(
        dir.path(), [] { return kPendingNow; }, nullptr);
    writeAllPending(store.path(), "{\"entries\": {");
    auto r = store.begin(ctx, "k", reader);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is left open.
    EXPECT_EQ(r.error().message().rfind(store.path() + ": ", 0), 0u) << r.error().message();
    // Nothing replaced the damaged file.
    EXPECT_EQ(readFile(store.path()), "{\"entries\": {");
  }
  {
    SCOPED_TRACE("a FIFO in the file's place is refused, not waited on");
    TempDir dir;
    pendingStore store(
        dir.path(), [] { return kPendingNow; }, nullptr);
    // Opening a FIFO for reading normally blocks until a writer appears, so a store that simply
    // opened the path would hang here.
    ASSERT_EQ(mkfifo(store.path().c_str(), 0600), 0);
    auto r = store.begin(ctx, "k", reader);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), store.path() + ": not a regular file");
  }
  {
    SCOPED_TRACE("lock cannot be taken");
    TempDir dir;
    // A directory where the lock file belongs defeats even root.
    ASSERT_EQ(mkdir(dir.file(".lock").c_str(), 0700), 0);
    pendingStore store(
        dir.path(), [] { return kPendingNow; }, nullptr);
    auto r = store.begin(ctx, "k", reader);
    ASSERT_FALSE(r);
    // The prefix shows that the failure came from saving the key, not from reading the store.
    EXPECT_EQ(r.error().message().rfind("persist idempotency key: ", 0), 0u) << r.error().message();
  }
}

}  // namespace
}  // namespace skelvane
