// The templates every user can start sandboxes from.
#pragma once

#include <string_view>
#include <vector>

#include "devserver/machines/records.h"

namespace devserver {

// What a sandbox is built from when nothing else is asked for.
inline constexpr std::string_view kDefaultTemplate = "agent-browser";

// In the order GET /v1/templates lists them, hidden ones included (marked so). Made up with
// the rest of the devserver's starting data, in seed.cpp.
const std::vector<TemplateRecord>& templateCatalogue();

inline const TemplateRecord* findTemplate(std::string_view id) {
  for (const auto& t : templateCatalogue())
    if (t.id == id) return &t;
  return nullptr;
}

inline TemplateRefRecord templateRef(const TemplateRecord& t) {
  return {.id = t.id, .version = t.version, .digest = t.digest};
}

}  // namespace devserver
