/*
 * Records each request as a ready-made JSON object in a bounded queue. One mutex guards the queue,
 * so requests can be added while another thread lists or clears them.
 */
#include "devserver/http/request_log.h"

namespace devserver {

void RequestLog::add(const Request& req, const std::string& requestId) {
  static constexpr const char* kHeaders[] = {"Authorization", "X-API-Key", "Idempotency-Key",
                                             "User-Agent",    "Accept",    "Content-Type"};
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  for (const char* h : kHeaders)
    if (req.hasHeader(h)) headers[h] = req.header(h);

  nlohmann::ordered_json e;
  e["requestId"] = requestId;
  e["method"] = req.method;
  e["path"] = req.rawPath();
  e["query"] = req.rawQuery();
  e["headers"] = std::move(headers);

  // The entry is complete by now, so the lock covers only the queue. One push and at most one pop
  // keep it at 1000 entries, the oldest going first.
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(e));
  if (entries_.size() > kMaxEntries) entries_.pop_front();
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

nlohmann::ordered_json RequestLog::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) list.push_back(e);
  }
  nlohmann::ordered_json out;
  out["requests"] = std::move(list);
  return out;
}

}  // namespace devserver
