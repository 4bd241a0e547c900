// The HTTP(S) server of skelvane-devserver: routes, request IDs, the request log and
// injected faults, on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "devserver/core/clock.h"
#include "devserver/core/op_driver.h"
#include "devserver/core/store.h"
#include "devserver/http/request_log.h"
#include "devserver/http/route.h"
#include "devserver/standins/received.h"
#include "devserver/testing/faults.h"
#include "internal/error.h"

namespace devserver {

struct TlsFiles {
  std::string certFile;  // PEM, the server certificate first, then its chain
  std::string keyFile;   // PEM
};

class SshAccess;
}  // namespace devserver

// Only server.cpp speaks httplib; handlers see Request and Reply.
namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devserver {

class Server {
 public:
  // Plain HTTP when tls is empty; the service's time is clock's. Fails when the certificate
  // or key cannot be loaded.
  static sv::Result<std::unique_ptr<Server>> create(const std::optional<TlsFiles>& tls,
                                                    std::unique_ptr<Clock> clock);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and returns the server's URL.
  sv::Result<std::string> bind(int port);
  // The URL bind() returned, which clients are sent back to (e.g. the device sign-in page).
  const std::string& url() const { return url_; }
  // Serves until stop(); false when accepting connections failed.
  bool serve();
  // Ends serve() and every wait on the clock. Any thread, even before serve() has begun.
  void stop();

  // Serves a row of the routing table: every answer gets a request ID in X-Request-Id; outside
  // /_dev/ the request is logged and injected faults act before the row's policy and handler.
  void add(Route row);

  Store& store() { return store_; }
  // SSH access: certificate authorities, sshd and the principals it lets in; kept in step
  // with the store from now on. Set once, before serve().
  void setAccess(std::unique_ptr<SshAccess> access);
  SshAccess& access() { return *access_; }
  Faults& faults() { return faults_; }
  RequestLog& requests() { return requests_; }
  OpDriver& driver() { return driver_; }
  // Interrupted when the server stops, so long waits in handlers end with it.
  Clock& clock() { return *clock_; }

 private:
  Server(std::unique_ptr<httplib::Server> http, std::string scheme, std::unique_ptr<Clock> clock);
  // Answers a request for row, or for no row (a 404 or 405).
  void serve(const Route* row, const httplib::Request& hreq, httplib::Response& res);
  Reply run(const Route& row, Call& call, const std::string& requestId);
  // The body limit of the route that takes method on path.
  size_t bodyLimit(const std::string& method, const std::string& path) const;
  // True when the fault answered (or dropped) the request itself.
  bool applyFault(const Fault& f, const httplib::Request& req, const std::string& requestId,
                  httplib::Response& res);
  // A 404, or a 405 whose Allow header names the table's methods for the path.
  Reply unrouted(const Request& req) const;

  struct Routed {
    std::string method;
    std::regex pattern;
    size_t bodyLimit;
  };

  std::unique_ptr<httplib::Server> http_;
  std::string scheme_;
  std::string url_;
  std::vector<Routed> routes_;
  std::unique_ptr<Clock> clock_;  // before the driver, which waits on it
  Store store_;
  OpDriver driver_{store_, *clock_};
  Faults faults_;
  RequestLog requests_;
  std::unique_ptr<SshAccess> access_;  // after the store, whose observer uses it
  std::atomic<bool> served_{false};

 public:
  // What the stand-ins for outside services received, for the server's whole life.
  Standins& standins() { return standins_; }
  // Commands running now, each holding a request thread until it ends; exec caps them.
  std::atomic<int>& commandsRunning() { return commandsRunning_; }

 private:
  Standins standins_;
  std::atomic<int> commandsRunning_{0};
};

template <class F>
decltype(auto) Call::with(F&& fn) {
  if (section_) return std::forward<F>(fn)(section_->state());
  Store::Section section(server.store());
  if (access_ == Access::User || access_ == Access::Admin) recheck(section.state());
  return std::forward<F>(fn)(section.state());
}

}  // namespace devserver
