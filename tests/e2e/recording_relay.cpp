/*
 * Accepts connections on a loopback port, gives each a thread that copies bytes to and from the
 * target, and stores what the client sent. acceptLoop() reserves one slot in sent_ per connection
 * and relay() fills it, both under mu_. requests() splits the stored bytes into requests only when
 * asked, so it can be called while traffic still flows.
 */
#include "tests/e2e/recording_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sv::e2e {
namespace {

int loopbackSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("relay: socket failed");
  return fd;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// send() may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE that would end the test.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The length of the first whole request in s, or 0 when it is not all there. Requests of
// the program carry their body with Content-Length, never chunked.
size_t requestLength(const std::string& s) {
  const size_t head = s.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  size_t body = 0;
  std::string lower = s.substr(0, head);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of the searched text, line break included; stoul skips the space after it
    // and stops at the line's end. With head at 60 and a body of 5, the request is 60 + 4 + 5 = 69
    // bytes long.
    body = std::stoul(lower.substr(at + 17));
  }
  return head + 4 + body <= s.size() ? head + 4 + body : 0;
}

}  // namespace

RecordingRelay::RecordingRelay(int targetPort) : target_(targetPort) {
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay: pipe failed");
  listener_ = loopbackSocket();
  // Port 0 lets the system choose a free port, which getsockname() then reads back for url().
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("relay: cannot listen on loopback");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RecordingRelay::~RecordingRelay() {
  // Closing the write end makes wake_[0] report a hang-up in every poll, and no reader can use
  // that up. The acceptor is joined first because it alone adds to threads_; the descriptors the
  // threads poll are closed last.
  close(wake_[1]);
  acceptor_.join();
  for (auto& t : threads_) t.join();
  close(wake_[0]);
  close(listener_);
}

std::string RecordingRelay::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RecordingRelay::requests() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // rest is a copy, so cutting requests off its front leaves the record whole for the next call.
  for (std::string rest : sent_) {
    while (size_t n = requestLength(rest)) {
      out.push_back(rest.substr(0, n));
      rest.erase(0, n);
    }
    if (!rest.empty()) out.push_back(rest);  // a request cut short is still a request sent
  }
  return out;
}

void RecordingRelay::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    size_t slot;
    {
      std::lock_guard lock(mu_);
      // The thread gets an index, not a reference, because sent_ may move its strings as it grows.
      slot = sent_.size();
      sent_.emplace_back();
    }
    threads_.emplace_back([this, client, slot] { relay(client, slot); });
  }
}

void RecordingRelay::relay(int client, size_t slot) {
  int upstream = loopbackSocket();
  sockaddr_in a = loopback(target_);
  if (connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[65536];
    for (bool open = true; open;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents) break;
      if (fds[0].revents) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n > 0) {
          // Bytes are recorded before they are forwarded, so a request is already in requests()
          // when its answer arrives.
          std::lock_guard lock(mu_);
          sent_[slot].append(buf, static_cast<size_t>(n));
        }
        open = n > 0 && writeAll(upstream, buf, static_cast<size_t>(n));
      }
      if (open && fds[1].revents) {
        ssize_t n = recv(upstream, buf, sizeof buf, 0);
        open = n > 0 && writeAll(client, buf, static_cast<size_t>(n));
      }
    }
  }
  close(upstream);
  close(client);
}

}  // namespace sv::e2e
