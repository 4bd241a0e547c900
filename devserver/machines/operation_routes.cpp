// GET /v1/operations/{id}, with long polling, and the /_dev/ controls of operations.
#include <fmt/format.h>

#include <algorithm>

#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/handlers.h"
#include "internal/duration.h"

namespace devserver {
namespace {

// Longer waits are cut to this, so a held read always ends well within client time-outs.
constexpr auto kMaxOperationWait = std::chrono::seconds(60);

// A copy of what the polling loop needs, so that nothing refers into State once c.with has
// returned.
struct OpView {
  sv::json::Value json;
  std::string state;
  std::string phase;
  bool done = false;
};

// Another user's operation gives the same empty result as an unknown ID, so the 404 does not
// reveal that it exists.
std::optional<OpView> viewOf(Call& c, const std::string& id) {
  return c.with([&](State& st) -> std::optional<OpView> {
    const Operation* op = st.ops.find(id);
    if (!op || op->userId != c.caller().userId) return std::nullopt;
    return OpView{sv::json::encode(op->rec).value(), op->rec.state, op->rec.phase, op->done()};
  });
}

}  // namespace

Reply getOperation(Call& c) {
  std::chrono::nanoseconds wait{0};
  if (c.req.hasParam("wait")) {
    auto d = sv::parseDuration(c.req.param("wait"));
    if (!d) return statusError(400, "invalid wait: " + d.error().message());
    // A wait of 90 s becomes 60 s. Without the parameter it stays zero, the deadline has already
    // come, and the loop below is skipped.
    wait = std::min<std::chrono::nanoseconds>(*d, kMaxOperationWait);
  }
  Server& s = c.server;
  std::string id = c.req.matches[1];
  auto deadline = s.clock().now() + wait;
  // Read before the first view, so that a change landing between the view and the wait counts as
  // newer than this generation instead of being slept through. The loop keeps the same order.
  uint64_t generation = s.driver().generation();
  auto first = viewOf(c, id);
  if (!first) return statusError(404, "no such operation");
  OpView now = *first;
  while (!now.done && s.clock().now() < deadline && !s.clock().interrupted()) {
    s.driver().waitChange(generation, deadline, "operation wait");
    generation = s.driver().generation();
    auto again = viewOf(c, id);
    // If the operation can no longer be found, the last view taken is still the answer.
    if (!again) break;
    now = std::move(*again);
    // A wake-up may come from some other change, so only a new state or phase of this operation
    // ends the wait early, for example queued turning into running.
    if (now.state != first->state || now.phase != first->phase) break;
  }
  return jsonReply(200, now.json);
}

Reply setTiming(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  // The settings are edited in a copy and stored only after all three keys have parsed, so one bad
  // duration leaves everything as it was.
  Timing t = c.with([](State& st) { return st.ops.timing; });
  // Absent keys leave their setting as it is.
  for (auto [key, field] : {std::pair{"queued", &t.queued}, std::pair{"step", &t.step},
                            std::pair{"snapshotPending", &t.snapshotPending}}) {
    auto d = optionalDuration(*body, key);
    if (!d) return statusError(400, "invalid timing: " + d.error().message());
    *field = d->value_or(*field);
  }
  c.with([&](State& st) { st.ops.timing = t; });
  return noContent();
}

Reply failOperations(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto count = intField(*body, "count");
  if (!count) return count.error();
  auto code = textField(*body, "code");
  if (!code) return code.error();
  auto message = textField(*body, "message");
  if (!message) return message.error();
  std::optional<ErrorRecord> error;
  // With an empty code no error record is kept: the chosen operations still fail, but carry no
  // error.
  if (!code->empty()) {
    error.emplace();
    error->code = *code;
    error->message = *message;
  }
  c.with([&](State& st) {
    // Replaces whatever count was left, and zero or less cancels the failures still to come.
    // beginOperation uses up one per operation.
    st.ops.failCount = std::max<int64_t>(*count, 0);
    st.ops.failWith = error;
  });
  return noContent();
}

Reply listDevOperations(Call& c) {
  return jsonReply(200, c.with([](State& st) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Operation& op : st.ops.list)
      list.push_back({{"id", op.rec.id},
                      {"machineId", op.rec.machineId},
                      {"type", op.rec.type},
                      {"state", op.rec.state},
                      {"phase", op.rec.phase},
                      {"idempotencyKey", op.idempotencyKey},
                      {"user", op.login}});
    return nlohmann::ordered_json{{"operations", std::move(list)}};
  }));
}

}  // namespace devserver
