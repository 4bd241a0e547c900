#include "devserver/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace

// httplib does not hand the socket to handlers, so find it among our descriptors by
// its two ends, which the request records.
bool dropConnection(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    End local = endOf(fd, false), peer = endOf(fd, true);
    if (local.port == req.local_port && local.addr == req.local_addr &&
        peer.port == req.remote_port && peer.addr == req.remote_addr)
      return shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

}  // namespace devserver
