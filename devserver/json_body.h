// JSON request and answer bodies.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/error.h"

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

// Keys whose absence means "leave as it is": absent or null reads as nothing; a value of
// another type is an error naming the key.
sv::Result<std::optional<int64_t>> optionalInt(const nlohmann::json& body, std::string_view key);
sv::Result<std::optional<bool>> optionalBool(const nlohmann::json& body, std::string_view key);
// An object of texts.
sv::Result<std::optional<std::map<std::string, std::string>>> optionalLabels(
    const nlohmann::json& body, std::string_view key);

}  // namespace devserver
