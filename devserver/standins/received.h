// What the devserver's stand-ins for outside services (the capture endpoint, the feedback
// service) accept, kept in memory only so tests can read it back. Reports may hold whatever a
// user pasted, so these bodies go nowhere else: not to stderr, not to the request log.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace devserver {

class Received {
 public:
  // Only the most recent bodies are kept, so a long-running server does not grow.
  static constexpr size_t kMaxEntries = 1000;
  static constexpr size_t kMaxBytes = 16 << 20;

  // Keeps body, JSON text already judged valid, exactly as it came; returns its number,
  // counting from 1 over the server's life (forgetting does not start it again).
  int64_t add(std::string body);
  void clear();
  // {"<key>":[BODY,...]}, oldest first.
  std::string toJson(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> bodies_;
  size_t bytes_ = 0;
  int64_t count_ = 0;
};

// What each stand-in received, kept by the server for its whole life.
struct Standins {
  Received capture;   // the batches POST /batch/ took
  Received feedback;  // the reports POST /v1/feedback took
};

}  // namespace devserver
