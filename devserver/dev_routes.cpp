// /_dev/: controls for tests, never part of the service's own API under /v1/.
#include "devserver/errors.h"
#include "devserver/json_body.h"
#include "devserver/routes.h"
#include "devserver/server.h"

namespace devserver {

// Registers handlers that change or show the server's fault list and its record of requests. They
// hold s by reference, so s must outlive them.
void addDevRoutes(Server& s) {
  s.route(Method::Post, "/_dev/faults", [&s](const auto& req, auto& res) {
    auto j = readJsonObject(req, res);
    if (!j) return;
    // The whole object is checked before anything is added, so a refused fault leaves the list as
    // it was.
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
}

}  // namespace devserver
