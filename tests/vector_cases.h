// Loading recorded cases from tests/data/vectors: one JSON object per line.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace sv::testutil {

inline std::vector<nlohmann::json> loadVectors(const std::string& file) {
  std::ifstream in(std::string(SKELVANE_TESTDATA) + "/vectors/" + file);
  if (!in) throw std::runtime_error("cannot open vectors/" + file);
  std::vector<nlohmann::json> cases;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) cases.push_back(nlohmann::json::parse(line));
  return cases;
}

inline std::string decodeBase64(const std::string& s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = value(c);
    if (v < 0) continue;  // padding
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// A byte-string field: the JSON string, or the bytes of FIELD_b64 when it is not valid UTF-8.
inline std::string bytesField(const nlohmann::json& c, const std::string& field) {
  if (c.at(field).is_string()) return c.at(field).get<std::string>();
  return decodeBase64(c.at(field + "_b64").get<std::string>());
}

}  // namespace sv::testutil
