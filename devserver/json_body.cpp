/*
 * Reads JSON request bodies field by field and writes JSON answers. A handler first gets the
 * object from readJsonObject(), then passes it to the field readers, which treat an absent key and
 * null alike. textField() and intField() write the 400 themselves, so the caller must return
 * without answering again. The optional readers leave the response alone and return an error for
 * the caller to report.
 */
#include "devserver/json_body.h"

#include <fmt/format.h>

#include "devserver/errors.h"
#include "internal/json.h"

namespace devserver {

void writeJson(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  // Messages echo request text, which need not be valid UTF-8: such bytes are replaced
  // rather than failing the whole answer.
  res.status = status;
  // -1 keeps the text on one line; the default error handler would throw on invalid UTF-8 where
  // this one writes U+FFFD.
  res.set_content(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                  "application/json");
}

std::optional<nlohmann::json> readJsonObject(const httplib::Request& req, httplib::Response& res) {
  auto j = sv::json::parse(req.body);
  // Valid JSON such as [1] or null is refused too, so the field readers can count on an object.
  if (!j || !j->is_object()) {
    writeStatusError(res, 400, "request body is not a JSON object");
    return std::nullopt;
  }
  return std::move(*j);
}

namespace {

// The value under key, or null when absent.
const nlohmann::json& member(const nlohmann::json& body, std::string_view key) {
  // Static, so that the reference returned for an absent key stays valid after the call.
  static const nlohmann::json kNull;
  auto it = body.find(key);
  return it == body.end() ? kNull : *it;
}

}  // namespace

std::optional<std::string> textField(const nlohmann::json& body, std::string_view key,
                                     httplib::Response& res) {
  const auto& v = member(body, key);
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  writeStatusError(res, 400, fmt::format("\"{}\" must be a string", key));
  return std::nullopt;
}

std::optional<int64_t> intField(const nlohmann::json& body, std::string_view key,
                                httplib::Response& res) {
  const auto& v = member(body, key);
  if (v.is_null()) return 0;
  // 3 passes, but 3.0 is a floating-point number to the parser and is refused.
  if (v.is_number_integer()) return v.get<int64_t>();
  writeStatusError(res, 400, fmt::format("\"{}\" must be an integer", key));
  return std::nullopt;
}

sv::Result<std::optional<int64_t>> optionalInt(const nlohmann::json& body, std::string_view key) {
  const auto& v = member(body, key);
  // The outer Result tells a wrong type from a usable body, the inner optional an absent key from
  // a given 0.
  if (v.is_null()) return std::optional<int64_t>();
  if (!v.is_number_integer()) return sv::Error::make(fmt::format("\"{}\" must be an integer", key));
  return std::optional<int64_t>(v.get<int64_t>());
}

sv::Result<std::optional<bool>> optionalBool(const nlohmann::json& body, std::string_view key) {
  const auto& v = member(body, key);
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return sv::Error::make(fmt::format("\"{}\" must be true or false", key));
  return std::optional<bool>(v.get<bool>());
}

sv::Result<std::optional<std::map<std::string, std::string>>> optionalLabels(
    const nlohmann::json& body, std::string_view key) {
  using Labels = std::map<std::string, std::string>;
  const auto& v = member(body, key);
  if (v.is_null()) return std::optional<Labels>();
  auto bad = [&] {
    return sv::Error::make(fmt::format("\"{}\" must be an object of strings", key));
  };
  if (!v.is_object()) return bad();
  Labels out;
  // One value that is not a string refuses the whole object, as in {"env":"dev","n":1}. An empty
  // object gives an empty map, which differs from the nothing an absent key gives.
  for (const auto& [k, text] : v.items()) {
    if (!text.is_string()) return bad();
    out.emplace(k, text.get<std::string>());
  }
  return std::optional<Labels>(std::move(out));
}

}  // namespace devserver
