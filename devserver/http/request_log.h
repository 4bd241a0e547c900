// The requests received, kept so end-to-end tests can check what a client sent.
#pragma once

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "devserver/http/exchange.h"

namespace devserver {

class RequestLog {
 public:
  // Only the most recent requests are kept, so a long-running server does not grow.
  static constexpr size_t kMaxEntries = 1000;

  void add(const Request& req, const std::string& requestId);
  void clear();
  // {"requests":[{"requestId","method","path","query","headers":{...}}...]}, oldest first;
  // path and query exactly as sent, headers only the ones clients are judged by.
  nlohmann::ordered_json toJson() const;

 private:
  mutable std::mutex mu_;
  std::deque<nlohmann::ordered_json> entries_;
};

}  // namespace devserver
