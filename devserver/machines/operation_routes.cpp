// GET /v1/operations/{id}, with long polling, and the /_dev/ controls of operations.
#include <fmt/format.h>

#include <algorithm>

#include "devserver/accounts/auth.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "internal/duration.h"

namespace devserver {
namespace {

// Longer waits are cut to this, so a held read always ends well within client time-outs.
constexpr auto kMaxWait = std::chrono::seconds(60);

struct OpView {
  sv::json::Value json;
  std::string state;
  std::string phase;
  bool done = false;
};

std::optional<OpView> viewOf(Server& s, int64_t userId, const std::string& id) {
  return s.store().with([&](State& st) -> std::optional<OpView> {
    const Operation* op = st.ops.find(id);
    if (!op || op->userId != userId) return std::nullopt;
    return OpView{sv::json::encode(op->rec).value(), op->rec.state, op->rec.phase, op->done()};
  });
}

}  // namespace

void addOperationRoutes(Server& s) {
  s.route(Method::Get, "/v1/operations/([^/]+)", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    std::chrono::nanoseconds wait{0};
    if (req.has_param("wait")) {
      auto d = sv::parseDuration(req.get_param_value("wait"));
      if (!d) {
        writeStatusError(res, 400, "invalid wait: " + d.error().message());
        return;
      }
      wait = std::min<std::chrono::nanoseconds>(*d, kMaxWait);
    }
    std::string id = req.matches[1].str();
    auto deadline = s.clock().now() + wait;
    uint64_t generation = s.driver().generation();
    auto first = viewOf(s, p->userId, id);
    if (!first) {
      writeStatusError(res, 404, "no such operation");
      return;
    }
    OpView now = *first;
    while (!now.done && s.clock().now() < deadline && !s.clock().interrupted()) {
      s.driver().waitChange(generation, deadline, "operation wait");
      generation = s.driver().generation();
      auto again = viewOf(s, p->userId, id);
      if (!again) break;
      now = std::move(*again);
      if (now.state != first->state || now.phase != first->phase) break;
    }
    writeJson(res, 200, now.json);
  });

  s.route(Method::Post, "/_dev/timing", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    Timing t = s.store().with([](State& st) { return st.ops.timing; });
    // Absent keys leave their setting as it is.
    for (auto [key, field] : {std::pair{"queued", &t.queued}, std::pair{"step", &t.step},
                              std::pair{"snapshotPending", &t.snapshotPending}}) {
      auto d = optionalDuration(*body, key);
      if (!d) {
        writeStatusError(res, 400, "invalid timing: " + d.error().message());
        return;
      }
      *field = d->value_or(*field);
    }
    s.store().with([&](State& st) { st.ops.timing = t; });
    res.status = 204;
  });

  s.route(Method::Post, "/_dev/operations/fail", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto count = intField(*body, "count", res);
    if (!count) return;
    auto code = textField(*body, "code", res);
    if (!code) return;
    auto message = textField(*body, "message", res);
    if (!message) return;
    std::optional<ErrorRecord> error;
    if (!code->empty()) {
      error.emplace();
      error->code = *code;
      error->message = *message;
    }
    s.store().with([&](State& st) {
      st.ops.failCount = std::max<int64_t>(*count, 0);
      st.ops.failWith = error;
    });
    res.status = 204;
  });

  s.route(Method::Get, "/_dev/operations", [&s](const auto&, auto& res) {
    writeJson(res, 200, s.store().with([](State& st) {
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
  });
}

}  // namespace devserver
