// Identifiers the service hands out: a prefix and random letters.
#pragma once

#include <string>
#include <string_view>

namespace devserver {

// prefix followed by 2*bytes hex digits from the system's secure random source,
// e.g. newId("req_", 8) gives "req_" and 16 hex digits.
std::string newId(std::string_view prefix, size_t bytes);

// n characters drawn uniformly from alphabet (at most 256 of them), from the same source.
std::string randomChars(std::string_view alphabet, size_t n);

// prefix followed by chars letters of lower-case base 32 (a to z, 2 to 7), the form of
// sandbox and snapshot IDs, e.g. newBase32Id("m_", 16).
std::string newBase32Id(std::string_view prefix, size_t chars);

// The ID every answer carries in X-Request-Id and in its error object.
inline std::string newRequestId() {
  return newId("req_", 8);
}

}  // namespace devserver
