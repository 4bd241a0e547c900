// /_dev/: controls for tests, never part of the service's own API under /v1/.
#include "devserver/accounts/account_json.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

nlohmann::ordered_json clockJson(const Clock& clock) {
  auto waits = nlohmann::ordered_json::array();
  for (const auto& w : clock.waits())
    waits.push_back({{"what", w.what},
                     {"until", w.until ? nlohmann::ordered_json(timeText(*w.until))
                                       : nlohmann::ordered_json(nullptr)}});
  return {{"now", timeText(clock.now())}, {"fake", clock.fake()}, {"waits", std::move(waits)}};
}

}  // namespace

void addDevRoutes(Server& s) {
  s.route(Method::Post, "/_dev/faults", [&s](const auto& req, auto& res) {
    auto j = readJsonObject(req, res);
    if (!j) return;
    auto f = parseFault(*j);
    if (!f) {
      writeStatusError(res, 400, "invalid fault: " + f.error().message());
      return;
    }
    s.faults().add(std::move(*f));
    res.status = 204;
  });
  s.route(Method::Delete, "/_dev/faults", [&s](const auto&, auto& res) {
    s.faults().clear();
    res.status = 204;
  });
  s.route(Method::Get, "/_dev/requests",
          [&s](const auto&, auto& res) { writeJson(res, 200, s.requests().toJson()); });
  s.route(Method::Delete, "/_dev/requests", [&s](const auto&, auto& res) {
    s.requests().clear();
    res.status = 204;
  });

  s.route(Method::Get, "/_dev/clock",
          [&s](const auto&, auto& res) { writeJson(res, 200, clockJson(s.clock())); });
  s.route(Method::Post, "/_dev/clock", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto by = optionalDuration(*body, "advance");
    if (by && !*by) by = sv::Error::make("\"advance\" is required");
    if (!by) {
      writeStatusError(res, 400, "invalid clock change: " + by.error().message());
      return;
    }
    if (auto err = s.clock().advance(**by)) {
      writeConflict(res, err.message());
      return;
    }
    // Answered only once operations and snapshots stand as they should at the new time.
    s.driver().catchUp();
    writeJson(res, 200, clockJson(s.clock()));
  });
}

}  // namespace devserver
