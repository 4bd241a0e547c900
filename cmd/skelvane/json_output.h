#pragma once

#include <ostream>

#include "internal/error.h"
#include "internal/json.h"
#include "internal/record.h"

namespace skelvane {

// Writes v as JSON indented by two spaces, then a line feed: the --json output of every command.
template <class T>
sv::Error printJSON(std::ostream& out, const T& v) {
  auto val = sv::json::encode(v);
  if (!val) return val.error();
  auto text = sv::json::marshalIndent(*val, "  ");
  if (!text) return text.error();
  out << *text << '\n';
  return {};
}

}  // namespace skelvane
