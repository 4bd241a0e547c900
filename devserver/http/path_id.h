// Identifiers inside request paths. httplib routes on the decoded path, where an ID holding
// an escaped "/" (%2F) looks like two segments, so IDs are read from the path as sent.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// The one segment of the raw request path between prefix and suffix, percent-decoded;
// nothing when the path is not prefix, a non-empty segment and suffix.
std::optional<std::string> pathId(const httplib::Request& req, std::string_view prefix,
                                  std::string_view suffix = {});

}  // namespace devserver
