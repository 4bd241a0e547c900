// GET /v1/templates: the catalogue, to anyone who may read sandboxes.
#include "devserver/http/json_body.h"
#include "devserver/machines/handlers.h"
#include "devserver/machines/templates.h"

namespace devserver {

Reply listTemplates(Call&) {
  sv::json::Value list = sv::json::Value::array();
  for (const auto& t : templateCatalogue()) list.push_back(sv::json::encode(t).value());
  return jsonReply(200, {{"templates", std::move(list)}});
}

}  // namespace devserver
