// Literal answers of the scripted service that many command tests need.
#pragma once

#include <string>
#include <vector>

namespace skelvane::testing {

// A sandbox record in the given state, with its guest up.
inline std::string machineJSON(const std::string& id, const std::string& name,
                               const std::string& state) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","state":")" + state +
         R"(","runtime":{"ready":true}})";
}

// One page of the sandbox listing, the last.
inline std::string machineListJSON(const std::vector<std::string>& machines) {
  std::string out = R"({"machines":[)";
  for (size_t i = 0; i < machines.size(); ++i) out += (i ? "," : "") + machines[i];
  return out + "]}";
}

inline std::string apiErrorJSON(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

}  // namespace skelvane::testing
