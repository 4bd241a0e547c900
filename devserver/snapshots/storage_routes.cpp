// GET /v1/admin/storage: the snapshot store, which here is the data directory's snapshots/,
// with the runs of its jobs; POST /_dev/storage/jobs runs one.
//
// The usage job totals what snapshots hold (and what each user's take, which the user list
// then shows); the garbage collection job finds snapshot files no snapshot owns. It is a
// dry run: the devserver never deletes what it did not make itself.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/snapshots/storage_handlers.h"
#include "devserver/snapshots/storage_records.h"

namespace devserver {
namespace {

constexpr const char* kBucket = "skelvane-devserver";
constexpr const char* kPrefix = "snapshots/";

// The jobs size directories, which is done without the lock: what a job needs of the state is
// read first, the directories walked after, and the result put together under the lock again.

// One snapshot as the usage job counts it.
struct UsageSnapshot {
  int64_t userId = 0;
  std::string id;
  int64_t logicalBytes = 0;
  int64_t bytes = 0;  // sized without the lock
};

std::vector<UsageSnapshot> usageSnapshots(const State& st) {
  std::vector<UsageSnapshot> out;
  for (const auto& [userId, mine] : st.sandboxes)
    for (const SnapshotRecord& snap : mine.snapshots.list())
      out.push_back({userId, snap.id, snap.rootSizeBytes + snap.dataSizeBytes});
  return out;
}

// Totals the snapshots of every user; answers the job's counters.
nlohmann::json runUsage(State& st, const std::vector<UsageSnapshot>& sized, TimePoint now) {
  UsageTotalsRecord u;
  u.computedAt = sv::fromSystemClock(now);
  int64_t snapshots = 0, chunkBytes = 0;
  st.storage.storedBytes.clear();
  std::set<int64_t> users;
  for (const UsageSnapshot& snap : sized) {
    users.insert(snap.userId);
    snapshots++;
    u.logicalBytes += snap.logicalBytes;
    u.storedBytes += snap.bytes;
    chunkBytes += chunksOf(snap.bytes) * kChunkBytes;
    st.storage.storedBytes[snap.userId] += snap.bytes;
  }
  u.users = static_cast<int64_t>(users.size());
  // Snapshots share no chunks here: each holds its own copy.
  u.exclusiveBytes = u.storedBytes;
  u.bucketChunkBytes = chunkBytes;
  st.storage.client.requests += snapshots;
  st.storage.usage = u;
  return {{"users", u.users}, {"snapshots", snapshots}, {"storedBytes", u.storedBytes}};
}

std::set<std::string> ownedSnapshots(const State& st) {
  std::set<std::string> owned;
  for (const auto& [userId, mine] : st.sandboxes)
    for (const SnapshotRecord& snap : mine.snapshots.list()) owned.insert(snap.id);
  return owned;
}

// Snapshot directories that no snapshot owned as the job began, with their bytes.
std::map<std::string, int64_t> unownedSnapshotDirs(const SandboxFiles& files,
                                                   const std::set<std::string>& owned) {
  std::map<std::string, int64_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(files.root() / "snapshots", ec)) {
    std::string id = entry.path().filename().string();
    if (!owned.contains(id)) out[id] = files.snapshotBytes(id);
  }
  return out;
}

// Snapshot directories that no snapshot owns, then or now.
nlohmann::json runGc(State& st, const std::map<std::string, int64_t>& unowned) {
  std::set<std::string> owned = ownedSnapshots(st);
  int64_t orphans = 0, bytes = 0;
  for (const auto& [id, size] : unowned) {
    if (owned.contains(id)) continue;
    orphans++;
    bytes += size;
  }
  st.storage.client.requests++;
  return {{"orphans", orphans}, {"orphanBytes", bytes}, {"deleted", 0}};
}

AdminStorageRecord storageRecord(const State& st) {
  AdminStorageRecord r;
  r.configured = true;
  r.endpoint = "file://" + st.files.root().string();
  r.bucket = kBucket;
  r.prefix = kPrefix;
  r.gc = {.dryRun = true, .intervalHours = 24, .graceHours = 72};
  r.jobs = st.storage.jobs;
  r.usage = st.storage.usage;
  r.client = st.storage.client;
  std::set<std::string> pools;
  for (const Host& h : st.hosts.hosts)
    if (!h.pool.empty()) pools.insert(h.pool);
  for (const auto& pool : pools)
    r.pools.push_back({.pool = pool,
                       .endpoint = r.endpoint,
                       .bucket = fmt::format("{}-{}", kBucket, pool),
                       .prefix = kPrefix,
                       .client = std::nullopt});
  return r;
}

}  // namespace

Reply getAdminStorage(Call& c) {
  return c.with(
      [&](State& st) { return jsonReply(200, sv::json::encode(storageRecord(st)).value()); });
}

Reply runStorageJob(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto job = textField(*body, "job");
  if (!job) return job.error();
  auto error = textField(*body, "error");
  if (!error) return error.error();
  if (*job != "usage" && *job != "gc")
    return statusError(400, fmt::format("unknown job \"{}\": want usage or gc", *job));
  bool usage = *job == "usage";
  JobRunRecord run;
  run.job = *job;
  SandboxFiles files;
  std::vector<UsageSnapshot> sized;
  std::set<std::string> owned;
  c.with([&](State& st) {
    run.startedAt = sv::fromSystemClock(c.server.clock().now());
    files = st.files;
    if (!error->empty()) return;
    if (usage)
      sized = usageSnapshots(st);
    else
      owned = ownedSnapshots(st);
  });
  std::map<std::string, int64_t> unowned;
  if (error->empty()) {
    if (usage)
      for (UsageSnapshot& snap : sized) snap.bytes = files.snapshotBytes(snap.id);
    else
      unowned = unownedSnapshotDirs(files, owned);
  }
  return c.with([&](State& st) {
    // A failed run leaves what the last good one found.
    if (error->empty())
      run.stats.value = usage ? runUsage(st, sized, c.server.clock().now()) : runGc(st, unowned);
    else
      st.storage.client.failures++;
    run.error = *error;
    run.finishedAt = sv::fromSystemClock(c.server.clock().now());
    auto& jobs = st.storage.jobs;
    auto same = std::find_if(jobs.begin(), jobs.end(),
                             [&](const JobRunRecord& j) { return j.job == run.job; });
    if (same != jobs.end())
      *same = std::move(run);
    else
      jobs.push_back(std::move(run));
    return jsonReply(200, sv::json::encode(storageRecord(st)).value());
  });
}

}  // namespace devserver
