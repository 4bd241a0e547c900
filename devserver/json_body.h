// JSON request and answer bodies.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace devserver {

// Answers with status and the JSON text of body.
void writeJson(httplib::Response& res, int status, const nlohmann::ordered_json& body);

// The request body parsed as a JSON object; when it is not one, answers 400 and
// returns nothing, so handlers just return.
std::optional<nlohmann::json> readJsonObject(const httplib::Request& req, httplib::Response& res);

}  // namespace devserver
