// JSON text as this program writes it (--json output and request bodies) and a parser
// for JSON from outside that refuses hostile documents instead of failing on them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv::json {

// A document to write; objects keep the order their keys were added in.
using Value = nlohmann::ordered_json;

// s as a JSON string. Invalid UTF-8 bytes become \ufffd; U+2028 and U+2029 are escaped so
// the text is safe inside script; with escapeHTML, so are < > &.
std::string quote(std::string_view s, bool escapeHTML = true);

// The shortest text that reads back to x, in exponent form only below 1e-6 or from 1e21 up.
// NaN and the infinities have no JSON form and are errors.
Result<std::string> formatNumber(double x);

// Compact text, and text indented by `indent` per level with "key": value and empty
// objects and arrays kept as {} and []. Fails on NaN or infinite numbers.
Result<std::string> marshal(const Value& v);
Result<std::string> marshalIndent(const Value& v, std::string_view indent = "  ");

// Parses one JSON document (surrounding white space allowed). Never throws: syntax errors,
// nesting deeper than maxDepth, numbers beyond the range of a double and strings that are
// not UTF-8 are errors. Integers that fit 64 bits stay exact; larger ones become doubles.
Result<nlohmann::json> parse(std::string_view text, int maxDepth = 1000);

}  // namespace sv::json
