// A TCP relay on loopback in front of a server: it passes bytes both ways and keeps every
// byte the client sent, so a test can read each request a program made, bodies included.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sv::e2e {

class RecordingRelay {
 public:
  explicit RecordingRelay(int targetPort);
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // Every request the relay has passed on, whole, in the order of its connections.
  std::vector<std::string> requests() const;

 private:
  void acceptLoop();
  void relay(int client, size_t slot);

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // closing the write end ends every loop
  mutable std::mutex mu_;
  std::vector<std::string> sent_;  // per connection
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace sv::e2e
