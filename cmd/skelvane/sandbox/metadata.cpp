/*
 * Joins metadata labels into one line of text, in the order of the map.
 */
#include "cmd/skelvane/sandbox/metadata.h"

namespace skelvane {

std::string metadataString(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    if (!out.empty()) out += ',';
    out += k + "=" + v;
  }
  return out;
}

}  // namespace skelvane
