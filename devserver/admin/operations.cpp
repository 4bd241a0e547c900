// GET /v1/admin/operations: every user's operations, most recently updated first, with those
// queued or running for too long marked stuck; /_dev/operations/stuck makes some stick.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "devserver/http/query.h"
#include "devserver/admin/handlers.h"
#include "devserver/admin/records.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

// Lists operations across all users and marks chosen ones to stick. Listing checks the query, lets
// the driver catch up, then filters, sorts and copies out records under one lock. Whether an
// operation is reported as stuck comes from its age alone, not from the flag that stickOperations
// sets, so a flagged one shows as stuck only once it is older than the threshold, or at once if
// "since" dates it back far enough.
constexpr int64_t kOpsDefaultLimit = 100, kMaxLimit = 500;
constexpr int64_t kDefaultStuckMinutes = 15;
// Long enough for any threshold that fits a clock.
constexpr int64_t kMaxStuckMinutes = int64_t{1} << 32;

// Age runs from creation, not from the last update, and must exceed the threshold: at 15 minutes,
// an operation created at 10:00 is not stuck at 10:15 sharp but is right after.
bool isStuck(const Operation& op, TimePoint now, int64_t stuckMinutes) {
  return !op.done() && now - timePointOf(op.rec.createdAt) > std::chrono::minutes(stuckMinutes);
}

AdminOperationRecord operationRecord(const State& st, const Operation& op, TimePoint now,
                                     int64_t stuckMinutes) {
  AdminOperationRecord r;
  r.operation = op.rec;
  r.ownerId = op.userId;
  // Login and sandbox name come from the operation itself, so they need no lookup of a user or
  // sandbox that may be gone.
  r.ownerLogin = op.login;
  r.machineName = op.machineName;
  // A running operation is leased by the host its sandbox is on, until its step is due.
  if (op.rec.state == "running" && op.stage < op.stages.size()) {
    const Placement* p = st.hosts.placementOf(op.rec.machineId);
    // Without a placement or a host the lease has an end but no owner.
    if (p && !p->host.empty()) r.leaseOwner = p->host;
    r.leaseUntil = sv::fromSystemClock(op.stages[op.stage].until);
  }
  r.stuck = isStuck(op, now, stuckMinutes);
  return r;
}

// "active" and "stuck" are not states of an operation, so they are settled before the plain
// comparison.
bool wanted(const std::string& state, const Operation& op, bool stuck) {
  if (state.empty()) return true;
  if (state == "active") return !op.done();
  if (state == "stuck") return stuck;
  return op.rec.state == state;
}

}  // namespace

Reply listAdminOperations(Call& c) {
  static const std::set<std::string> kStates = {"",       "queued", "running", "succeeded",
                                                "failed", "active", "stuck"};
  std::string state = c.req.param("state");
  if (!kStates.contains(state))
    return statusError(400, fmt::format("invalid state \"{}\": want queued, running, succeeded, "
                                        "failed, active or stuck",
                                        state));
  auto limit = intParam(c.req, "limit", 1, kMaxLimit, kOpsDefaultLimit);
  if (!limit) return limit.error();
  auto stuckMinutes = intParam(c.req, "stuckMinutes", 1, kMaxStuckMinutes, kDefaultStuckMinutes);
  if (!stuckMinutes) return stuckMinutes.error();
  // Running operations report their state as of now.
  c.server.driver().catchUp();
  AdminOperationListRecord list;
  list.stuckMinutes = *stuckMinutes;
  c.with([&](State& st) {
    // Read once, so that the filter and the stuck mark in each record judge by the same moment.
    auto now = c.server.clock().now();
    // The pointers lead into State, so the records are copied out before the lock is released.
    std::vector<const Operation*> ops;
    for (const Operation& op : st.ops.list)
      if (wanted(state, op, isStuck(op, now, *stuckMinutes))) ops.push_back(&op);
    // Most recently updated first; of those updated together, the newest first.
    std::stable_sort(ops.begin(), ops.end(), [](const Operation* a, const Operation* b) {
      return timePointOf(a->rec.updatedAt) > timePointOf(b->rec.updatedAt);
    });
    for (const Operation* op : ops) {
      if (static_cast<int64_t>(list.operations.size()) == *limit) break;
      list.operations.push_back(operationRecord(st, *op, now, *stuckMinutes));
    }
  });
  return jsonReply(200, sv::json::encode(list).value());
}

Reply stickOperations(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  sv::Error err;
  auto id = keepFirstError(optionalText(*body, "id"), err);
  auto count = keepFirstError(optionalInt(*body, "count"), err);
  auto since = keepFirstError(optionalDuration(*body, "since"), err);
  // Exactly one of the two must be given: the values are equal when both are there and when both
  // are missing.
  if (!err && id.has_value() == count.has_value())
    err = sv::Error::make("give \"id\" or \"count\"");
  if (!err && since && !id) err = sv::Error::make("\"since\" goes with \"id\"");
  if (err) return statusError(400, "invalid request: " + err.message());
  // Brings operations up to date first, so that one that is due to finish is refused below as
  // done.
  c.server.driver().catchUp();
  return c.with([&](State& st) -> Reply {
    if (count) {
      // Replaces the earlier count instead of adding to it; a negative one becomes 0.
      st.ops.stickCount = std::max<int64_t>(*count, 0);
      return noContent();
    }
    Operation* op = st.ops.find(*id);
    if (!op) return statusError(404, fmt::format("no such operation: {}", *id));
    if (op->done()) return conflict(fmt::format("operation {} is {} already", *id, op->rec.state));
    op->stuck = true;
    // Dates the creation back, which is what isStuck measures: with a "since" of 20 minutes the
    // operation is past the default 15 at once.
    if (since)
      op->rec.createdAt = sv::fromSystemClock(
          std::chrono::time_point_cast<TimePoint::duration>(c.server.clock().now() - *since));
    return noContent();
  });
}

}  // namespace devserver
