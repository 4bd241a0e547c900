// Loading of the recorded reference cases in tests/data/vectors (JSON Lines).
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sv::testing {

// Every case of tests/data/vectors/<file>; an unreadable file yields no cases, which the
// callers treat as a failure.
inline std::vector<nlohmann::json> loadRecordedCases(const std::string& file) {
  std::ifstream in(std::string(SKELVANE_TESTDATA) + "/vectors/" + file);
  std::vector<nlohmann::json> cases;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) cases.push_back(nlohmann::json::parse(line));
  return cases;
}

inline std::string decodeBase64(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int n = 0;
  for (char c : in) {
    const auto v = kAlphabet.find(c);
    if (v == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    n += 6;
    if (n >= 8) {
      n -= 8;
      out += static_cast<char>((bits >> n) & 0xFF);
    }
  }
  return out;
}

// The byte string of a field; bytes that are not UTF-8 are stored base64 in <name>_b64.
inline std::string caseBytes(const nlohmann::json& c, const std::string& name) {
  if (c.at(name).is_string()) return c.at(name).get<std::string>();
  return decodeBase64(c.at(name + "_b64").get<std::string>());
}

}  // namespace sv::testing
