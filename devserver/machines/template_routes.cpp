// GET /v1/templates: the catalogue, to anyone who may read sandboxes.
#include "devserver/accounts/auth.h"
#include "devserver/http/json_body.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "devserver/machines/templates.h"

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
