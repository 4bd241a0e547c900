#include "devserver/standins/received.h"

#include "internal/json.h"

namespace devserver {

int64_t Received::add(std::string body) {
  std::lock_guard lock(mu_);
  bytes_ += body.size();
  bodies_.push_back(std::move(body));
  while (bodies_.size() > kMaxEntries || bytes_ > kMaxBytes) {
    bytes_ -= bodies_.front().size();
    bodies_.pop_front();
  }
  return ++count_;
}

void Received::clear() {
  std::lock_guard lock(mu_);
  bodies_.clear();
  bytes_ = 0;
}

std::string Received::toJson(const std::string& key) const {
  // Spliced in as text rather than parsed again: each body was valid JSON when it came, and
  // tests see its keys in the order and spelling the client sent.
  std::string out = "{";
  out += sv::json::quote(key);
  out += ":[";
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < bodies_.size(); ++i) {
    if (i > 0) out += ',';
    out += bodies_[i];
  }
  return out + "]}";
}

}  // namespace devserver
