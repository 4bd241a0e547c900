#include "devserver/json_body.h"

#include "devserver/errors.h"

namespace devserver {

void writeJson(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::optional<nlohmann::json> readJsonObject(const httplib::Request& req, httplib::Response& res) {
  auto j = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    writeStatusError(res, 400, "request body is not a JSON object");
    return std::nullopt;
  }
  return j;
}

}  // namespace devserver
