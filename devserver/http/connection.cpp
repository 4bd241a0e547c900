#include "devserver/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>

namespace devserver {
namespace {

// The port and address of one end of a TCP socket, or port -1.
struct End {
  std::string addr;
  int port = -1;
};

End endOf(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len)) != 0) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return {buf, ntohs(in->sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf);
    return {buf, ntohs(in->sin6_port)};
  }
  return {};
}

// The two ends of a request's connection.
struct Ends {
  End local, peer;
};

Ends endsOf(const httplib::Request& req) {
  return {{req.local_addr, req.local_port}, {req.remote_addr, req.remote_port}};
}

bool joins(int fd, const Ends& want) {
  End local = endOf(fd, false), peer = endOf(fd, true);
  return local.port == want.local.port && local.addr == want.local.addr &&
         peer.port == want.peer.port && peer.addr == want.peer.addr;
}

// httplib does not hand the socket to handlers, so find it among our descriptors by
// its two ends, which the request records; -1 when none has them.
int findConnection(const Ends& want) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    if (joins(fd, want)) return fd;
  }
  return -1;
}

}  // namespace

bool dropConnection(const httplib::Request& req) {
  int fd = findConnection(endsOf(req));
  return fd >= 0 && shutdown(fd, SHUT_RDWR) == 0;
}

std::function<bool()> clientGoneProbe(const httplib::Request& req) {
  return [want = endsOf(req), fd = -1, inode = ino_t{}]() mutable {
    // A reset connection has no peer to match any more, so the socket found first is known
    // after by its inode, which no other open socket shares.
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_ino != inode) {
      fd = findConnection(want);
      if (fd < 0 || fstat(fd, &st) != 0) return false;
      inode = st.st_ino;
    }
    // Bytes waiting (the next request on a kept connection) say nothing either way; the
    // peer's FIN shows as POLLRDHUP even with them unread.
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  };
}

}  // namespace devserver
