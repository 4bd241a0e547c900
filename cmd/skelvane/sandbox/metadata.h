// Metadata labels of sandboxes: how they are written and the repeatable --meta flag.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/error.h"
#include "internal/flags.h"

namespace skelvane {

// "k1=v1,k2=v2" in ascending byte order of the keys; empty for no labels.
std::string metadataString(const std::map<std::string, std::string>& m);

// A repeatable key=value flag; a repeated key keeps its last value.
class metaFlag : public sv::FlagValue {
 public:
  std::map<std::string, std::string> values;
  std::string string() const override { return metadataString(values); }
  // Splits at the first "="; the value may be empty or hold more "=".
  sv::Error set(std::string_view s) override;
};

}  // namespace skelvane
