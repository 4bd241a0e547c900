// What the devserver refuses, and how: names it could not show or find again, sizes over the
// limits GET /v1/usage reports, conflicts with a code of their own; and a change to the state
// a sandbox already has, which is no conflict at all.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/devserver/sandbox_changes_fixture.h"

namespace sv::e2e {
namespace {

using Refusals = SandboxChangesTest;
using nlohmann::json;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each place a name is given, with the prefix its refusals carry.
struct NamePlace {
  // The server puts prefix in front of the message about the name, so one list of cases with bare
  // messages serves every place.
  std::string method, path, prefix;
  // Whether the request carries a fresh key from newKey(). The /v1/ places do; the /_dev/ ones are
  // sent with an empty key.
  bool keyed;
};

// The snapshot entry under /v1/ names the sandbox web, so a test that walks this table must set
// web up first, or it would be refused for another reason than the name.
const NamePlace kNamePlaces[] = {
    {"POST", "/v1/machines", "invalid sandbox request: ", true},
    {"POST", "/v1/machines/web/snapshots", "invalid snapshot request: ", true},
    {"POST", "/_dev/machines", "invalid sandbox: ", false},
    {"POST", "/_dev/snapshots", "invalid snapshot: ", false},
};

// Every bad name is tried at every place in kNamePlaces, then the server is asked what it holds,
// to show that a refusal leaves nothing behind. Only after that are good names tried, since those
// do add snapshots, sandboxes and operations.
TEST_F(Refusals, NamesMustBePrintableUtf8OfAtMost63Characters) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}, {"state", "stopped"}});
  struct Case {
    std::string name, message;
  };
  // Positions in the messages count characters from 1, so the U+0001 in "a\x01z" is character 2. A
  // hex escape takes every hex digit after it, so the letter that follows \x01 must not be one of
  // a to f.
  const Case cases[] = {
      {"a\x01z",
       "name holds the control character U+0001 (character 2); names may not hold control "
       "characters"},
      {"tab\there",
       "name holds the control character U+0009 (character 4); names may not hold control "
       "characters"},
      {"del\x7f",
       "name holds the control character U+007F (character 4); names may not hold control "
       "characters"},
      {"c1\u0085",
       "name holds the control character U+0085 (character 3); names may not hold "
       "control characters"},
      {"c1\u009f",
       "name holds the control character U+009F (character 3); names may not hold "
       "control characters"},
      {"caf\ufffd",
       "name holds U+FFFD (character 4), which stands in for text that was not "
       "valid UTF-8; names must be valid UTF-8"},
      {repeat("a", 64), "name is 64 characters long; names may have at most 63"},
      // Characters are counted, not bytes: 64 of two bytes each.
      {repeat("\u00e9", 64), "name is 64 characters long; names may have at most 63"},
  };
  for (const NamePlace& place : kNamePlaces) {
    for (const Case& c : cases) {
      // The name is dumped as JSON so that the trace shows it quoted, with characters such as
      // U+0001 escaped rather than printed raw.
      SCOPED_TRACE(place.path + " " + json(c.name).dump());
      auto a = send(place.method, place.path, json{{"name", c.name}}.dump(),
                    place.keyed ? newKey() : "");
      EXPECT_EQ(a.status, 400) << a.text;
      EXPECT_EQ(a.body["error"]["code"], "bad_request");
      EXPECT_EQ(a.body["error"]["message"], place.prefix + c.message);
    }
    // Bytes that are not UTF-8 never get as far as the name.
    SCOPED_TRACE(place.path + " with a stray byte");
    // This body is joined by hand because dump() throws on a string that is not UTF-8. The text
    // {"name":"a is 10 bytes long, so the stray 0xff is byte 11, counted from 1. The \xff stands
    // outside the raw literals because escapes are not read inside them.
    const std::string stray = std::string(R"({"name":"a)") + '\xff' + R"(b"})";
    auto a = send(place.method, place.path, stray, place.keyed ? newKey() : "");
    EXPECT_EQ(a.status, 400) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "bad_request");
    // The whole body is refused here, so the message has no prefix of the place and is the same
    // for all four.
    EXPECT_EQ(a.body["error"]["message"], "request body is not valid UTF-8 (byte 11 of it)");
  }
  // The one sandbox is web, made above. Setting it up through devMachine records no operation,
  // which is why the count of operations below can be zero.
  EXPECT_EQ(send("GET", "/v1/machines").body["machines"].size(), 1u);
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"], json::array());
  EXPECT_EQ(devOperations().size(), 0u);

  // At the limit, and with characters that are printable though not ASCII, names are kept
  // as given and find what they name.
  const std::string fine[] = {repeat("a", 63), repeat("\u00e9", 63), "caf\u00e9 \u2615"};
  // The second name is 63 characters in 126 bytes, so a limit counted in bytes would refuse it.
  // Each name is given to a snapshot and to a sandbox in turn, and both must take it.
  for (const std::string& name : fine) {
    SCOPED_TRACE(json(name).dump());
    auto made = send("POST", "/v1/machines/web/snapshots", json{{"name", name}}.dump(), newKey());
    EXPECT_EQ(made.status, 201) << made.text;
    EXPECT_EQ(made.body["name"], name);
    // Looking the snapshot up by name must lead to the same id that its creation returned, so the
    // name has to survive storage and the trip through the path unchanged.
    EXPECT_EQ(send("GET", "/v1/snapshots/" + name).body["id"], made.body["id"]);
    EXPECT_EQ(devMachine({{"name", name}})["name"], name);
    EXPECT_EQ(getMachine(name)["name"], name);
  }
}

// Each refused size is the smallest step over a limit or a very large number, and the end of the
// test creates a sandbox exactly at the limits, so both sides of each boundary are covered.
TEST_F(Refusals, NewSandboxesAreHeldToTheUsageLimits) {
  ASSERT_NO_FATAL_FAILURE(start());
  json limits = send("GET", "/v1/usage").body["limits"];
  // The cases below have these three limits written into their sizes and messages. Asserting them
  // first makes a changed limit stop the test here instead of failing every case.
  ASSERT_EQ(limits["maxStoredGiB"], 500);
  ASSERT_EQ(limits["machineSpec"]["vcpus"], 4);
  ASSERT_EQ(limits["machineSpec"]["memMiB"], 8192);
  const std::string disksOver =
      "are over the storage limit: a sandbox's disks may hold 500 GiB together";
  struct Case {
    json body;
    std::string message;
  };
  // A size left out of the body takes its default, 10 GiB for the root disk and 20 for the
  // persistent one, and both are in the message. So 491 fails as 10 + 491 = 501, and 481 as 481 +
  // 20 = 501. In the last case the sum of the two sizes does not fit 64 bits; a check that let it
  // wrap to a negative number would accept it.
  const Case cases[] = {
      {{{"vcpus", 5}}, "vcpus 5 is over the limit of 4 for your sandboxes"},
      {{{"memMiB", 8193}}, "memMiB 8193 is over the limit of 8192 for your sandboxes"},
      {{{"persistentDiskGiB", 491}}, "rootDiskGiB 10 and persistentDiskGiB 491 " + disksOver},
      {{{"rootDiskGiB", 481}}, "rootDiskGiB 481 and persistentDiskGiB 20 " + disksOver},
      {{{"persistentDiskGiB", 99999999999}},
       "rootDiskGiB 10 and persistentDiskGiB 99999999999 " + disksOver},
      {{{"persistentDiskGiB", INT64_MAX}, {"rootDiskGiB", INT64_MAX}},
       fmt::format("rootDiskGiB {0} and persistentDiskGiB {0} ", INT64_MAX) + disksOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // The case is const, so the name is added to a copy. All cases can share the name big because
    // none of them creates a sandbox, and big is still free when it is used further down.
    json body = c.body;
    body["name"] = "big";
    auto a = send("POST", "/v1/machines", body.dump(), newKey());
    EXPECT_EQ(a.status, 429) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "quota_exceeded");
    EXPECT_EQ(a.body["error"]["message"], c.message);
    // A quota refusal is marked as not retryable: the same request would be over the same limit
    // again.
    EXPECT_EQ(a.body["error"]["retryable"], false);
  }
  EXPECT_EQ(send("GET", "/v1/machines").body["machines"], json::array());
  EXPECT_EQ(devOperations().size(), 0u);

  // A snapshot's recorded size counts as if asked for.
  auto res = client().Post("/_dev/snapshots",
                           R"({"id":"sn_large","name":"large","defaultSpec":{"vcpus":16,)"
                           R"("memMiB":8192,"persistentDiskGiB":20,"rootDiskGiB":10}})",
                           "application/json");
  // The result is empty when the request itself failed, so this must come before anything reads
  // res->status.
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
  // The request gives no sizes. The 16 vcpus come from the snapshot's defaultSpec, whose other
  // sizes are within the limits (8192 MiB, and 10 + 20 GiB), so vcpus is the one thing to refuse.
  auto a = send("POST", "/v1/machines", R"({"name":"big","snapshotId":"sn_large"})", newKey());
  EXPECT_EQ(a.status, 429) << a.text;
  EXPECT_EQ(a.body["error"]["message"], "vcpus 16 is over the limit of 4 for your sandboxes");

  // Right at the limits is fine.
  create("big", {{"vcpus", 4}, {"memMiB", 8192}, {"rootDiskGiB", 100}, {"persistentDiskGiB", 400}});
  // The disks add up to 100 + 400 = 500 GiB, so a total equal to the limit is allowed. The
  // comparison covers the whole spec, and the order of its keys plays no part in it.
  EXPECT_EQ(
      getMachine("big")["spec"],
      (json{{"vcpus", 4}, {"memMiB", 8192}, {"persistentDiskGiB", 400}, {"rootDiskGiB", 100}}));
}

// The same storage limit as for new sandboxes, now on PATCH, where a disk the request leaves out
// counts with the size it already has.
TEST_F(Refusals, DisksGrowOnlyWithinTheStorageLimit) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The record is kept as it was before any change, to be compared whole after the refusals.
  json web = devMachine({{"name", "web"}, {"state", "stopped"}});
  const std::string disksOver =
      "are over the storage limit: a sandbox's disks may hold 500 GiB together";
  struct Case {
    std::string body, message;
  };
  // web has 10 GiB of root disk and 20 GiB of persistent disk. Asking for 491 GiB of persistent
  // disk therefore gives 501 together, one over. The last body asks for INT64_MAX twice, which a
  // 64-bit sum cannot hold.
  const Case cases[] = {
      {R"({"persistentDiskGiB":99999999999})",
       "rootDiskGiB 10 and persistentDiskGiB 99999999999 " + disksOver},
      {R"({"persistentDiskGiB":491})", "rootDiskGiB 10 and persistentDiskGiB 491 " + disksOver},
      {R"({"rootDiskGiB":481})", "rootDiskGiB 481 and persistentDiskGiB 20 " + disksOver},
      {R"({"rootDiskGiB":9223372036854775807,"persistentDiskGiB":9223372036854775807})",
       fmt::format("rootDiskGiB {0} and persistentDiskGiB {0} ", INT64_MAX) + disksOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = send("PATCH", "/v1/machines/web", c.body, newKey());
    EXPECT_EQ(a.status, 429) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "quota_exceeded");
    EXPECT_EQ(a.body["error"]["message"], c.message);
  }
  // Comparing the full record shows that a refused PATCH changed no field at all, not just that
  // the sizes stayed.
  EXPECT_EQ(getMachine("web"), web);

  // Up to the limit they grow, and a snapshot counts their bytes exactly.
  auto a = send("PATCH", "/v1/machines/web", R"({"persistentDiskGiB":490})", newKey());
  // 10 + 490 is exactly 500 GiB, the largest total that may be asked for. The snapshot below
  // depends on this growth, hence the assertion.
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["spec"]["persistentDiskGiB"], 490);
  a = send("POST", "/v1/machines/web/snapshots", R"({"name":"s"})", newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  // Shifting by 30 turns GiB into bytes: 490 GiB is 526133493760 bytes. The operand is an int64_t
  // because that number does not fit a 32-bit int.
  EXPECT_EQ(a.body["dataSizeBytes"], int64_t{490} << 30);
  EXPECT_EQ(a.body["rootSizeBytes"], int64_t{10} << 30);

  // A sandbox set up over the limit may be asked for the sizes it has: nothing grows.
  devMachine({{"name", "huge"},
              {"spec", {{"vcpus", 4}, {"memMiB", 8192}, {"persistentDiskGiB", 1000}}},
              {"storage", {{"sizeGiB", 1000}}}});
  // 1000 GiB is twice the limit, yet the request passes because it equals the present size. One
  // GiB more, in the next request, is growth and gets 429. So the limit applies to growing, not to
  // what is already there.
  a = send("PATCH", "/v1/machines/huge", R"({"persistentDiskGiB":1000})", newKey());
  EXPECT_EQ(a.status, 200) << a.text;
  a = send("PATCH", "/v1/machines/huge", R"({"persistentDiskGiB":1001})", newKey());
  EXPECT_EQ(a.status, 429) << a.text;
}

// The /_dev/ endpoints do not apply the 500 GiB limit, which lets tests set up sandboxes beyond
// it. What bounds them is that a size in GiB must still fit a signed 64-bit number once turned
// into bytes.
TEST_F(Refusals, DevSizesStayWithinWhatBytesCanCount) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The largest size in GiB whose bytes fit 64 bits.
  constexpr int64_t kMaxGiB = INT64_MAX >> 30;
  // kMaxGiB works out to 8589934591, which is 2^33 - 1. One more GiB would be 2^63 bytes, just
  // past INT64_MAX.
  const std::string range = fmt::format("is out of range: want 0 to {}", kMaxGiB);
  struct Case {
    std::string path;
    json body;
    std::string message;
  };
  // The cases cover a large value, a negative one, the first value past the range (kMaxGiB + 1)
  // and INT64_MAX. They also go through each field that holds a size, as the message names the
  // full path of the field at fault.
  const Case cases[] = {
      {"/_dev/machines",
       {{"spec", {{"vcpus", 4}, {"memMiB", 8192}, {"persistentDiskGiB", 99999999999}}}},
       "invalid sandbox: spec.persistentDiskGiB 99999999999 " + range},
      {"/_dev/machines",
       {{"spec", {{"vcpus", 4}, {"memMiB", 8192}, {"persistentDiskGiB", 20}, {"rootDiskGiB", -1}}}},
       "invalid sandbox: spec.rootDiskGiB -1 " + range},
      {"/_dev/machines",
       {{"storage", {{"sizeGiB", kMaxGiB + 1}}}},
       fmt::format("invalid sandbox: storage.sizeGiB {} ", kMaxGiB + 1) + range},
      {"/_dev/snapshots",
       {{"defaultSpec",
         {{"vcpus", 4}, {"memMiB", 8192}, {"persistentDiskGiB", 20}, {"rootDiskGiB", INT64_MAX}}}},
       fmt::format("invalid snapshot: defaultSpec.rootDiskGiB {} ", INT64_MAX) + range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    json body = c.body;
    body["name"] = "odd";
    auto res = client().Post(c.path, body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    // The post goes straight through client(), so the body is still text and has to be parsed
    // here.
    EXPECT_EQ(json::parse(res->body)["error"]["message"], c.message);
  }

  // At the largest size, a snapshot's byte counts are exact.
  devMachine(
      {{"name", "vast"},
       {"state", "stopped"},
       {"spec",
        {{"vcpus", 4}, {"memMiB", 8192}, {"persistentDiskGiB", kMaxGiB}, {"rootDiskGiB", kMaxGiB}}},
       {"storage", {{"sizeGiB", kMaxGiB}}}});
  auto a = send("POST", "/v1/machines/vast/snapshots", R"({"name":"s"})", newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  // The expected value is 9223372035781033984, less than 1 GiB below INT64_MAX. Any rounding, or a
  // count kept in a floating-point number on the way, would show here.
  EXPECT_EQ(a.body["rootSizeBytes"], kMaxGiB << 30);
  EXPECT_EQ(a.body["dataSizeBytes"], kMaxGiB << 30);
}

// The count is filled up to one below the limit, then the last place is taken, one more is
// refused, and a deletion makes room again.
TEST_F(Refusals, SnapshotsAreHeldToTheirCount) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}, {"state", "stopped"}});
  ASSERT_EQ(send("GET", "/v1/usage").body["limits"]["maxSnapshots"], 50);
  // 49 snapshots, s0 to s48, come from /_dev/ and the fiftieth from /v1/, so the test also shows
  // that both kinds count towards the same limit.
  for (int i = 0; i < 49; ++i) {
    auto res = client().Post("/_dev/snapshots", json{{"name", fmt::format("s{}", i)}}.dump(),
                             "application/json");
    ASSERT_TRUE(res && res->status == 201);
  }
  auto fiftieth = send("POST", "/v1/machines/web/snapshots", R"({"name":"last"})", newKey());
  ASSERT_EQ(fiftieth.status, 201) << fiftieth.text;
  auto a = send("POST", "/v1/machines/web/snapshots", R"({"name":"more"})", newKey());
  EXPECT_EQ(a.status, 429) << a.text;
  EXPECT_EQ(a.body["error"]["code"], "quota_exceeded");
  EXPECT_EQ(a.body["error"]["message"], "you can have 50 snapshots; delete one to make room");
  // Still 50: the refused request was not counted.
  EXPECT_EQ(send("GET", "/v1/usage").body["snapshots"], 50);

  // The deletion must have gone through before the next request, which needs the place it frees.
  ASSERT_EQ(send("DELETE", "/v1/snapshots/" + fiftieth.body["id"].get<std::string>(), "", newKey())
                .status,
            204);
  // The name more is used again on purpose: the refused attempt must not have taken it.
  EXPECT_EQ(send("POST", "/v1/machines/web/snapshots", R"({"name":"more"})", newKey()).status, 201);
}

// The status is 409 in all three cases, so a client can tell them apart only by the code:
// already_exists for a taken name, failed_precondition for something in the wrong state.
TEST_F(Refusals, ConflictsHaveCodesOfTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}, {"state", "stopped"}});
  auto res =
      client().Post("/_dev/snapshots", R"({"id":"sn_pending","name":"p","status":"pending"})",
                    "application/json");
  ASSERT_TRUE(res && res->status == 201);
  struct Case {
    std::string method, path, body, code, message;
  };
  // The last case uses the free name new, so that the pending snapshot is the only ground for
  // refusing it.
  const Case cases[] = {
      {"POST", "/v1/machines/web/suspend", "{}", "failed_precondition",
       "sandbox web is stopped; it cannot be paused"},
      {"POST", "/v1/machines", R"({"name":"web"})", "already_exists",
       "a sandbox named web already exists"},
      {"POST", "/v1/machines", R"({"name":"new","snapshotId":"sn_pending"})", "failed_precondition",
       "snapshot sn_pending is pending, not ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto a = send(c.method, c.path, c.body, newKey());
    EXPECT_EQ(a.status, 409) << a.text;
    EXPECT_EQ(a.body["error"]["code"], c.code);
    EXPECT_EQ(a.body["error"]["message"], c.message);
  }
}

// Runs on a fake clock, so the times in an answer can be compared as exact text.
TEST_F(Refusals, AChangeToTheStateASandboxHasIsDoneAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  // The this-> is needed: the new variable is already in scope in its own initializer, so a bare
  // clock() would mean the variable and not the method.
  FakeClock clock = this->clock();
  struct Case {
    std::string state, action;
  };
  // Each action is paired with the state it would lead to. Running appears twice because both
  // start and resume end there.
  const Case cases[] = {
      {"stopped", "stop"}, {"suspended", "suspend"}, {"running", "start"}, {"running", "resume"}};
  // n numbers the sandboxes box-1 to box-4 and is also the number of operations expected so far,
  // as each round adds exactly one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.action);
    std::string name = "box-" + std::to_string(++n);
    json m = devMachine({{"name", name}, {"state", c.state}});
    // Moving on a second makes the operation's time differ from the sandbox's creation, so a time
    // copied from the sandbox would not match now below.
    clock.advance("1s");
    // The key is kept because the same request is sent again with it further down.
    std::string key = newKey();
    auto a = send("POST", "/v1/machines/" + name + "/" + c.action, "{}", key);
    ASSERT_EQ(a.status, 202) << a.text;
    std::string opId = a.body["id"];
    EXPECT_TRUE(opId.starts_with("op_")) << a.text;
    // The usual operation record, with every key in its place: no phase, no error.
    std::string now = clock.now();
    // The raw text is compared because parsing would lose the order of the keys. In the format
    // string {{ and }} stand for single braces, and the check stops where the machine object
    // opens; its content is compared on its own below.
    EXPECT_TRUE(a.text.starts_with(
        fmt::format(R"({{"id":"{}","machineId":"{}","type":"{}","state":"succeeded",)"
                    R"("error":null,"createdAt":"{}","updatedAt":"{}","machine":{{)",
                    opId, m["id"].get<std::string>(), c.action, now, now)))
        << a.text;
    EXPECT_EQ(a.body["machine"], m);
    // Nothing about the sandbox changed, and the operation reads as it was answered.
    EXPECT_EQ(getMachine(name), m);
    // The stored operation must match the first answer byte for byte, the machine in it included.
    EXPECT_EQ(send("GET", "/v1/operations/" + opId).text, a.text);
    // Repeating the key repeats the answer and makes no second operation.
    EXPECT_EQ(send("POST", "/v1/machines/" + name + "/" + c.action, "{}", key).text, a.text);
    json ops = devOperations();
    // After round n there are n operations: neither setting up the sandbox nor repeating the key
    // has added one. This is an assertion because ops.back() needs a list that is not empty.
    ASSERT_EQ(ops.size(), static_cast<size_t>(n));
    EXPECT_EQ(ops.back()["id"], opId);
    EXPECT_EQ(ops.back()["idempotencyKey"], key);
  }

  // Turning the vault off still takes effect.
  devMachine({{"name", "vaulted"}});
  auto a = send("POST", "/v1/machines/vaulted/start", R"({"vault":false})", newKey());
  ASSERT_EQ(a.status, 202) << a.text;
  EXPECT_EQ(a.body["machine"]["vault"], false);
  // Unlike the rounds above, where the sandbox came back unchanged, the revision moves on here,
  // since the request did change the sandbox.
  EXPECT_EQ(a.body["machine"]["revision"], 2);
  EXPECT_EQ(getMachine("vaulted")["vault"], false);

  // An injected failure is left for an operation that runs.
  auto res = client().Post("/_dev/operations/fail", R"({"count":1,"code":"capacity"})",
                           "application/json");
  ASSERT_TRUE(res && res->status == 204);
  // box-1 was set up as stopped, so this stop has nothing to do and must not use up the one
  // failure that was injected.
  EXPECT_EQ(send("POST", "/v1/machines/box-1/stop", "{}", newKey()).body["state"], "succeeded");
  // Starting the stopped box-1 is real work, so this operation meets the failure. Its state is
  // read after the fake clock has moved on a second, which gives it time to end.
  json op = send("POST", "/v1/machines/box-1/start", "{}", newKey()).body;
  clock.advance("1s");
  EXPECT_EQ(send("GET", "/v1/operations/" + op["id"].get<std::string>()).body["state"], "failed");
}

}  // namespace
}  // namespace sv::e2e
