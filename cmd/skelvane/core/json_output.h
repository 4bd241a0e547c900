#pragma once

#include <ostream>
#include <string>

#include "internal/error.h"
#include "internal/json.h"
#include "internal/record.h"

namespace skelvane {

// v as JSON indented by two spaces, without a final line feed: how the program writes JSON
// for people, on standard output and in its state files alike.
template <class T>
sv::Result<std::string> jsonText(const T& v) {
  auto val = sv::json::encode(v);
  if (!val) return val.error();
  return sv::json::marshalIndent(*val, "  ");
}

// The --json output of every command: jsonText and a line feed.
template <class T>
sv::Error printJSON(std::ostream& out, const T& v) {
  auto text = jsonText(v);
  if (!text) return text.error();
  out << *text << '\n';
  return {};
}

}  // namespace skelvane
