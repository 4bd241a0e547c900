// Loads a recorded-cases file (JSON Lines) from the test data folder. Byte strings that are
// not valid UTF-8 are stored as "<field>_b64"; bytes() gives the exact bytes either way.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sv::testing {

inline std::vector<nlohmann::json> loadCases(const std::string& name) {
  std::ifstream in(std::string(SKELVANE_TESTDATA) + "/vectors/" + name);
  EXPECT_TRUE(in) << "missing test data " << name;
  std::vector<nlohmann::json> cases;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) cases.push_back(nlohmann::json::parse(line));
  EXPECT_FALSE(cases.empty()) << name;
  return cases;
}

inline std::string fromBase64(const std::string& s) {
  std::string out;
  unsigned bits = 0;
  int n = 0;
  for (char c : s) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    n += 6;
    if (n >= 8) {
      n -= 8;
      out += static_cast<char>((bits >> n) & 0xff);
    }
  }
  return out;
}

// The exact bytes of a string field of a case.
inline std::string bytes(const nlohmann::json& c, const std::string& field) {
  if (c.at(field).is_null()) return fromBase64(c.at(field + "_b64").get<std::string>());
  return c.at(field).get<std::string>();
}

}  // namespace sv::testing
