// The templates every user can start sandboxes from.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "devserver/sandbox_records.h"
#include "internal/error.h"

namespace devserver {

// What a sandbox is built from when nothing else is asked for.
inline constexpr std::string_view kDefaultTemplate = "agent-browser";

// In the order GET /v1/templates lists them, hidden ones included (marked so).
const std::vector<TemplateRecord>& templateCatalogue();
const TemplateRecord* findTemplate(std::string_view id);
TemplateRefRecord templateRef(const TemplateRecord& t);

// For /_dev/ bodies, where "template" may name a catalogue template instead of holding a
// whole reference: that template, with the key removed; otherwise the default template.
sv::Result<const TemplateRecord*> takeTemplateId(nlohmann::json& body);

}  // namespace devserver
