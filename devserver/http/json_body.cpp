/*
 * Reads JSON request bodies into typed values and writes JSON replies. parseJsonObject yields the
 * object, then field or one of the optional readers judges a single key, with three outcomes: an
 * error, nothing, or a value. Those report failures as sv::Error so that callers can word their
 * own refusal; readJsonObject, textField and intField turn the same failures into a 400 reply.
 */
#include "devserver/http/json_body.h"

#include <fmt/format.h>

#include <algorithm>

#include "devserver/http/errors.h"
#include "internal/duration.h"
#include "internal/json.h"
#include "internal/utf8.h"

namespace devserver {

using Labels = std::map<std::string, std::string>;

std::string jsonText(const nlohmann::ordered_json& body) {
  // Messages echo request text, which need not be valid UTF-8: such bytes are replaced
  // rather than failing the whole answer.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Reply jsonReply(int status, const nlohmann::ordered_json& body) {
  return textReply(status, jsonText(body), "application/json");
}

namespace {

// Where the first byte of s is that does not belong to valid UTF-8, if any.
std::optional<size_t> strayByte(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    auto [rune, width] = sv::decodeRune(s.substr(at));
    // The replacement character itself, properly encoded, takes three bytes, so only a width of 1
    // marks a byte that could not be decoded.
    if (rune == sv::kRuneError && width == 1) return at;
    at += width;
  }
  return std::nullopt;
}

}  // namespace

sv::Result<nlohmann::json> parseJsonObject(const Request& req, EmptyBody empty) {
  // Blank covers a body of no bytes too, as find_first_not_of gives npos for it. Under Object a
  // single space still goes to the parser and is refused.
  if ((empty == EmptyBody::Object && req.body.empty()) ||
      (empty == EmptyBody::Blank && req.body.find_first_not_of(" \t\r\n") == std::string::npos))
    return nlohmann::json::object();
  auto j = sv::json::parse(req.body);
  // A failed parse and a parsed value that is no object, such as [1], both fall through to the
  // errors below. The byte position reported there counts from 1.
  if (j && j->is_object()) return std::move(*j);
  // Said apart from other malformed bodies: a name typed in another encoding ends up here.
  if (auto stray = strayByte(req.body))
    return sv::Error::make(
        fmt::format("request body is not valid UTF-8 (byte {} of it)", *stray + 1));
  return sv::Error::make("request body is not a JSON object");
}

Outcome<nlohmann::json> readJsonObject(const Request& req, EmptyBody empty) {
  auto j = parseJsonObject(req, empty);
  if (!j) return refuse(statusError(400, j.error().message()));
  return std::move(*j);
}

namespace {

// field asks this before it calls get<T>, so the conversion only meets a value of the matching
// kind.
template <class T>
bool holds(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    // A number held as floating point is refused, even a whole one.
    return v.is_number_integer();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else {
    static_assert(std::is_same_v<T, Labels>);
    // An empty object passes, since all_of holds for no elements, and reads as an empty map.
    return v.is_object() &&
           std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); });
  }
}

}  // namespace

template <class T>
sv::Result<std::optional<T>> field(const nlohmann::json& body, std::string_view key, Null null,
                                   std::string_view wrong) {
  auto it = body.find(key);
  if (it == body.end()) return std::optional<T>();
  // Null::Wrong matches neither test and drops to the error at the end. Zero returns a value that
  // is set but empty, which callers can tell from the unset one of Absent.
  if (it->is_null()) {
    if (null == Null::Absent) return std::optional<T>();
    if (null == Null::Zero) return std::optional<T>(T());
  } else if (holds<T>(*it)) {
    return std::optional<T>(it->template get<T>());
  }
  return sv::Error::make(std::string(wrong));
}

// The template's body is in this file, so other files can link only against the types listed here.
// A further type needs a branch in holds as well as a line here.
template sv::Result<std::optional<std::string>> field(const nlohmann::json&, std::string_view, Null,
                                                      std::string_view);
template sv::Result<std::optional<int64_t>> field(const nlohmann::json&, std::string_view, Null,
                                                  std::string_view);
template sv::Result<std::optional<bool>> field(const nlohmann::json&, std::string_view, Null,
                                               std::string_view);
template sv::Result<std::optional<Labels>> field(const nlohmann::json&, std::string_view, Null,
                                                 std::string_view);

sv::Result<std::optional<std::string>> optionalText(const nlohmann::json& body,
                                                    std::string_view key) {
  return field<std::string>(body, key, Null::Absent, fmt::format("\"{}\" must be a string", key));
}

sv::Result<std::optional<int64_t>> optionalInt(const nlohmann::json& body, std::string_view key) {
  return field<int64_t>(body, key, Null::Absent, fmt::format("\"{}\" must be an integer", key));
}

sv::Result<std::optional<bool>> optionalBool(const nlohmann::json& body, std::string_view key) {
  return field<bool>(body, key, Null::Absent, fmt::format("\"{}\" must be true or false", key));
}

sv::Result<std::optional<std::vector<std::string>>> optionalTexts(
    const nlohmann::json& body, std::string_view key,
    const std::function<sv::Error(const std::string&)>& check) {
  using Texts = std::vector<std::string>;
  // Done by hand because holds has no branch for lists. A null list reads as absent, but a null
  // inside the list is an error; [] gives a list that is set and empty.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::optional<Texts>();
  auto wrong = [&] {
    return sv::Error::make(fmt::format("\"{}\" must be a list of strings", key));
  };
  if (!it->is_array()) return wrong();
  Texts out;
  for (const auto& e : *it) {
    if (!e.is_string()) return wrong();
    out.push_back(e.get<std::string>());
    // check runs as the list is walked, so in ["a", 5] it has already seen "a" when 5 is refused.
    if (check)
      if (auto err = check(out.back())) return err;
  }
  return std::optional<Texts>(std::move(out));
}

sv::Result<std::optional<Labels>> optionalLabels(const nlohmann::json& body, std::string_view key) {
  return field<Labels>(body, key, Null::Absent,
                       fmt::format("\"{}\" must be an object of strings", key));
}

sv::Result<std::optional<std::chrono::nanoseconds>> optionalDuration(const nlohmann::json& body,
                                                                     std::string_view key) {
  // Only text will do: a bare number such as 5 is refused here, before any parsing.
  auto text = field<std::string>(body, key, Null::Wrong,
                                 fmt::format("\"{}\" must be a duration text", key));
  if (!text) return text.error();
  if (!*text) return std::optional<std::chrono::nanoseconds>();
  auto d = sv::parseDuration(**text);
  // Wrapped with the key, so the message says which duration failed to parse.
  if (!d) return sv::Error::wrap(fmt::format("\"{}\"", key), d.error());
  // "0s" is accepted; "-1s" parses but is refused here.
  if (d->count() < 0) return sv::Error::make(fmt::format("\"{}\" must not be negative", key));
  return std::optional<std::chrono::nanoseconds>(*d);
}

Outcome<std::string> textField(const nlohmann::json& body, std::string_view key) {
  auto v = optionalText(body, key);
  if (!v) return refuse(statusError(400, v.error().message()));
  // Absent, null and "" become the same here; a caller that must tell absence from "" needs
  // optionalText.
  return v->value_or("");
}

Outcome<int64_t> intField(const nlohmann::json& body, std::string_view key) {
  auto v = optionalInt(body, key);
  if (!v) return refuse(statusError(400, v.error().message()));
  // Sets no range: negative numbers pass through, and failDevDrains limits its count itself.
  return v->value_or(0);
}

}  // namespace devserver
