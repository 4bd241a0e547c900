// Metadata labels of sandboxes: how they are written and the repeatable --meta flag.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cmd/skelvane/core/pair_flag.h"

namespace skelvane {

// "k1=v1,k2=v2" in ascending byte order of the keys; empty for no labels.
std::string metadataString(const std::map<std::string, std::string>& m);

// The repeatable --meta flag; its text form is the labels it holds.
class metaFlag : public pairFlag {
 public:
  metaFlag() : pairFlag("key=value") {}
  std::string string() const override { return metadataString(values); }
};

}  // namespace skelvane
