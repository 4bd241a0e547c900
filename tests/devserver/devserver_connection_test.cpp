// Telling from inside a handler whether its client has gone: the end of the client's writing,
// a reset or a close count; a client that is quiet, or already sent its next request, does not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "devserver/http/connection.h"

namespace devserver {
namespace {

// A TCP connection over loopback, both ends here: the server's end as httplib describes it to
// a handler, and the client's, which the test acts on.
class LoopbackPair {
 public:
  LoopbackPair() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    EXPECT_EQ(bind(listener_, sa, sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    EXPECT_EQ(getsockname(listener_, sa, &len), 0);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(client, sa, sizeof addr), 0);
    server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(server, 0);
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local;
    getsockname(server, reinterpret_cast<sockaddr*>(&local), &n);
    n = sizeof peer;
    getpeername(server, reinterpret_cast<sockaddr*>(&peer), &n);
    char buf[INET_ADDRSTRLEN];
    req.local_addr = inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
    req.local_port = ntohs(local.sin_port);
    req.remote_addr = inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
    req.remote_port = ntohs(peer.sin_port);
  }
  ~LoopbackPair() {
    for (int fd : {listener_, client, server})
      if (fd >= 0) close(fd);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  // Until the server's end has bytes to read.
  bool serverCanRead() {
    pollfd p{server, POLLIN, 0};
    return poll(&p, 1, 20000) == 1;
  }

  int client = -1, server = -1;
  httplib::Request req;

 private:
  int listener_ = -1;
};

bool goneWithin20s(const std::function<bool()>& gone) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return gone();
}

TEST(ClientGone, OnlyTheClientsEndOfWritingAResetOrACloseCount) {
  struct Case {
    const char* what;
    std::function<void(LoopbackPair&)> client;
    bool gone;
  };
  const Case cases[] = {
      {"quiet, waiting for the answer", [](LoopbackPair&) {}, false},
      {"sent its next request already",
       [](LoopbackPair& c) {
         ASSERT_EQ(write(c.client, "GET / HTTP/1.1\r\n\r\n", 18), 18);
         ASSERT_TRUE(c.serverCanRead());
       },
       false},
      {"closed", [](LoopbackPair& c) { close(std::exchange(c.client, -1)); }, true},
      {"stopped writing", [](LoopbackPair& c) { shutdown(c.client, SHUT_WR); }, true},
      {"closed after more bytes",
       [](LoopbackPair& c) {
         ASSERT_EQ(write(c.client, "x", 1), 1);
         close(std::exchange(c.client, -1));
       },
       true},
      {"reset",
       [](LoopbackPair& c) {
         linger l{1, 0};
         setsockopt(c.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         close(std::exchange(c.client, -1));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPair pair;
    auto gone = clientGoneProbe(pair.req);
    EXPECT_FALSE(gone()) << "before the client did anything";
    c.client(pair);
    if (c.gone)
      EXPECT_TRUE(goneWithin20s(gone));
    else
      EXPECT_FALSE(gone());
  }
}

TEST(ClientGone, AConnectionNotFoundCannotBeToldGone) {
  LoopbackPair pair;
  httplib::Request elsewhere = pair.req;
  elsewhere.remote_port = pair.req.local_port;  // no socket here has these two ends
  auto gone = clientGoneProbe(elsewhere);
  close(std::exchange(pair.client, -1));
  EXPECT_TRUE(goneWithin20s(clientGoneProbe(pair.req)));
  EXPECT_FALSE(gone());
}

}  // namespace
}  // namespace devserver
