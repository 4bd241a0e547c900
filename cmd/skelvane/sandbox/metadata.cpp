#include "cmd/skelvane/sandbox/metadata.h"

#include <fmt/format.h>

#include "internal/quote.h"

namespace skelvane {

std::string metadataString(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    if (!out.empty()) out += ',';
    out += k + "=" + v;
  }
  return out;
}

sv::Error metaFlag::set(std::string_view s) {
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return sv::Error::make(fmt::format("want key=value, got {}", sv::quote(s)));
  }
  values[std::string(s.substr(0, eq))] = std::string(s.substr(eq + 1));
  return {};
}

}  // namespace skelvane
