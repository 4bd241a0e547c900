/*
 * Supports the record codecs with the parts that need no templates: the wording of type
 * mismatches, and times converted to and from JSON strings.
 */
#include "internal/record.h"

#include <fmt/format.h>

namespace sv::json::detail {

Error typeError(const nlohmann::json& got, std::string_view want, const Path* path) {
  std::string kind;
  // Floats must be tested first, since is_number() holds for them too.
  if (got.is_number_float()) {
    auto text = formatNumber(got.get<double>());
    kind = "number " + (text ? *text : std::string("?"));
  } else if (got.is_number()) {
    kind = "number " + got.dump();
  } else if (got.is_string()) {
    kind = "string";
  } else if (got.is_boolean()) {
    kind = "bool";
  } else {
    kind = got.type_name();
  }
  std::string where;
  // The chain runs from the innermost key outwards, so each key goes in front: b, then a.b. With
  // no keys the message says "value".
  for (const Path* p = path; p; p = p->parent)
    where = std::string(p->key) + (where.empty() ? "" : ".") + where;
  return Error::make(fmt::format("json: cannot unmarshal {} into {} of type {}", kind,
                                 where.empty() ? "value" : "field " + where, want));
}

Error encodeTime(const Time& t, Value& out) {
  auto text = formatJSONTime(t);
  if (!text) return Error::wrap("json: error calling MarshalJSON for type time.Time", text.error());
  out = std::move(*text);
  return {};
}

Error decodeTime(const nlohmann::json& j, Time& t) {
  if (!j.is_string()) return Error::make("Time.UnmarshalJSON: input is not a JSON string");
  auto parsed = parseRFC3339(j.get_ref<const std::string&>());
  // A time that does not parse is reset to the zero time, not left as it was.
  t = parsed ? *parsed : Time{};
  // After a successful parse this must be the empty Error, which callers take as success.
  return parsed.error();
}

}  // namespace sv::json::detail
