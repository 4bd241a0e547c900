// JSON request and answer bodies. Every handler reads its request body, and the keys in it,
// through these, so a body is judged the same way at every endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/http/exchange.h"
#include "internal/error.h"

namespace devserver {

// The JSON text of body; bytes that are not UTF-8 are replaced.
std::string jsonText(const nlohmann::ordered_json& body);
// A reply of status with the JSON text of body.
Reply jsonReply(int status, const nlohmann::ordered_json& body);

// What a request without a JSON body reads as.
enum class EmptyBody {
  Refused,  // answered 400, like any other body that is not an object
  Object,   // a body of no bytes at all reads as {}
  Blank,    // a body of nothing but white space reads as {}
};

// The request body parsed as a JSON object, or why it is not one: for endpoints that answer
// refusals in a shape of their own.
sv::Result<nlohmann::json> parseJsonObject(const Request& req,
                                           EmptyBody empty = EmptyBody::Refused);
// The request body parsed as a JSON object, or the 400 that refuses it.
Outcome<nlohmann::json> readJsonObject(const Request& req, EmptyBody empty = EmptyBody::Refused);

// How a key holding null reads.
enum class Null {
  Absent,  // as if the key were not there
  Zero,    // as the type's empty value: "", 0, false, an empty list
  Wrong,   // as a value of the wrong type
};

// The value of key as T (std::string, int64_t, bool or std::map<std::string, std::string>):
// nothing when the key is absent (or null, as null
// says); the error wrong when it holds anything else.
template <class T>
sv::Result<std::optional<T>> field(const nlohmann::json& body, std::string_view key, Null null,
                                   std::string_view wrong);

// Keys whose absence means "leave as it is": absent or null reads as nothing; a value of
// another type is an error naming the key.
sv::Result<std::optional<std::string>> optionalText(const nlohmann::json& body,
                                                    std::string_view key);
sv::Result<std::optional<int64_t>> optionalInt(const nlohmann::json& body, std::string_view key);
sv::Result<std::optional<bool>> optionalBool(const nlohmann::json& body, std::string_view key);
// A list of texts, each handed to check in list order, which may refuse it with an error of
// its own.
sv::Result<std::optional<std::vector<std::string>>> optionalTexts(
    const nlohmann::json& body, std::string_view key,
    const std::function<sv::Error(const std::string&)>& check = {});
// An object of texts.
sv::Result<std::optional<std::map<std::string, std::string>>> optionalLabels(
    const nlohmann::json& body, std::string_view key);
// A duration text such as "1.5s", not negative; null is an error too.
sv::Result<std::optional<std::chrono::nanoseconds>> optionalDuration(const nlohmann::json& body,
                                                                     std::string_view key);

// One key of a request body: absent or null reads as empty (or 0); a value of another type
// is the 400 naming the key.
Outcome<std::string> textField(const nlohmann::json& body, std::string_view key);
Outcome<int64_t> intField(const nlohmann::json& body, std::string_view key);

// The value of r, or T() after keeping r's error in err unless err holds one already: for
// reading every key of a body and then checking once.
template <class T>
T keepFirstError(sv::Result<T> r, sv::Error& err) {
  if (r) return std::move(*r);
  if (!err) err = r.error();
  return T();
}

}  // namespace devserver
