// GET /v1/admin/storage: the snapshot store, which here is the data directory's snapshots/,
// with the runs of its jobs; POST /_dev/storage/jobs runs one.
//
// The usage job totals what snapshots hold (and what each user's take, which the user list
// then shows); the garbage collection job finds snapshot files no snapshot owns. It is a
// dry run: the devserver never deletes what it did not make itself.
#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "devserver/accounts/admin_access.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "devserver/snapshots/storage_records.h"

namespace devserver {
namespace {

constexpr const char* kBucket = "skelvane-devserver";
constexpr const char* kPrefix = "snapshots/";

// Totals the snapshots of every user; answers the job's counters.
nlohmann::json runUsage(State& st, TimePoint now) {
  UsageTotalsRecord u;
  u.computedAt = sv::fromSystemClock(now);
  int64_t snapshots = 0, chunkBytes = 0;
  st.storage.storedBytes.clear();
  for (const auto& [userId, mine] : st.sandboxes) {
    if (mine.snapshots.list().empty()) continue;
    u.users++;
    for (const SnapshotRecord& snap : mine.snapshots.list()) {
      int64_t bytes = st.files.snapshotBytes(snap.id);
      snapshots++;
      u.logicalBytes += snap.rootSizeBytes + snap.dataSizeBytes;
      u.storedBytes += bytes;
      chunkBytes += chunksOf(bytes) * kChunkBytes;
      st.storage.storedBytes[userId] += bytes;
    }
  }
  // Snapshots share no chunks here: each holds its own copy.
  u.exclusiveBytes = u.storedBytes;
  u.bucketChunkBytes = chunkBytes;
  st.storage.client.requests += snapshots;
  st.storage.usage = u;
  return {{"users", u.users}, {"snapshots", snapshots}, {"storedBytes", u.storedBytes}};
}

// Snapshot directories that no snapshot owns.
nlohmann::json runGc(State& st) {
  std::set<std::string> owned;
  for (const auto& [userId, mine] : st.sandboxes)
    for (const SnapshotRecord& snap : mine.snapshots.list()) owned.insert(snap.id);
  int64_t orphans = 0, bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(st.files.root() / "snapshots", ec)) {
    std::string id = entry.path().filename().string();
    if (owned.contains(id)) continue;
    orphans++;
    bytes += st.files.snapshotBytes(id);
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

void addAdminStorageRoutes(Server& s) {
  s.route(Method::Get, "/v1/admin/storage", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    s.store().with(
        [&](State& st) { writeJson(res, 200, sv::json::encode(storageRecord(st)).value()); });
  });

  s.route(Method::Post, "/_dev/storage/jobs", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto job = textField(*body, "job", res);
    if (!job) return;
    auto error = textField(*body, "error", res);
    if (!error) return;
    if (*job != "usage" && *job != "gc") {
      writeStatusError(res, 400, fmt::format("unknown job \"{}\": want usage or gc", *job));
      return;
    }
    s.store().with([&](State& st) {
      JobRunRecord run;
      run.job = *job;
      run.startedAt = sv::fromSystemClock(s.clock().now());
      // A failed run leaves what the last good one found.
      if (error->empty())
        run.stats.value = *job == "usage" ? runUsage(st, s.clock().now()) : runGc(st);
      else
        st.storage.client.failures++;
      run.error = *error;
      run.finishedAt = sv::fromSystemClock(s.clock().now());
      auto& jobs = st.storage.jobs;
      auto same = std::find_if(jobs.begin(), jobs.end(),
                               [&](const JobRunRecord& j) { return j.job == run.job; });
      if (same != jobs.end())
        *same = std::move(run);
      else
        jobs.push_back(std::move(run));
      writeJson(res, 200, sv::json::encode(storageRecord(st)).value());
    });
  });
}

}  // namespace devserver
