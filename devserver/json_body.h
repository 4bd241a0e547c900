// JSON request and answer bodies.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// Answers with status and the JSON text of body.
void writeJson(httplib::Response& res, int status, const nlohmann::ordered_json& body);

// The request body parsed as a JSON object; when it is not one, answers 400 and
// returns nothing, so handlers just return.
std::optional<nlohmann::json> readJsonObject(const httplib::Request& req, httplib::Response& res);

// One key of a request body: absent or null reads as empty (or 0); a value of another type
// answers 400 naming the key and returns nothing.
std::optional<std::string> textField(const nlohmann::json& body, std::string_view key,
                                     httplib::Response& res);
std::optional<int64_t> intField(const nlohmann::json& body, std::string_view key,
                                httplib::Response& res);

}  // namespace devserver
