// Faults that tests inject: the next few requests of a path get a chosen status or
// body, a delay, or a dropped connection instead of their normal answer.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/error.h"

namespace devserver {

struct Fault {
  std::string path;    // matched exactly against the request path as sent, without query
  std::string method;  // empty matches every method
  int status = 0;      // 0: no answer of its own, only the delay
  int count = 1;       // how many requests it still applies to
  std::chrono::milliseconds delay{0};
  std::optional<std::string> body;  // sent instead of the error object
  bool drop = false;                // close the connection without answering
};

// Reads {"path","method","status","count","delayMs","body","drop"}; only "path" is required.
// Unknown keys are refused so a misspelt fault fails loudly instead of never firing.
sv::Result<Fault> parseFault(const nlohmann::json& j);

class Faults {
 public:
  void add(Fault f);
  void clear();
  // The first fault that matches, counted as used; nothing when none does.
  std::optional<Fault> take(std::string_view method, std::string_view path);

 private:
  std::mutex mu_;
  std::deque<Fault> faults_;
};

}  // namespace devserver
