// GET /v1/templates: the catalogue, to anyone who may read sandboxes.
#include "devserver/auth.h"
#include "devserver/json_body.h"
#include "devserver/routes.h"
#include "devserver/server.h"
#include "devserver/templates.h"

namespace devserver {

void addTemplateRoutes(Server& s) {
  s.route(Method::Get, "/v1/templates", [&s](const auto& req, auto& res) {
    if (!authenticate(s, req, res, "machines:read")) return;
    sv::json::Value list = sv::json::Value::array();
    for (const auto& t : templateCatalogue()) list.push_back(sv::json::encode(t).value());
    writeJson(res, 200, {{"templates", std::move(list)}});
  });
}

}  // namespace devserver
