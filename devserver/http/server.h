// The HTTP(S) server of skelvane-devserver: routes, request IDs, the request log and
// injected faults, on 127.0.0.1 only.
#pragma once

#include <httplib.h>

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
#include "devserver/testing/faults.h"
#include "internal/error.h"

namespace devserver {

struct TlsFiles {
  std::string certFile;  // PEM, the server certificate first, then its chain
  std::string keyFile;   // PEM
};

class SshAccess;

enum class Method { Get, Post, Put, Patch, Delete };

class Server {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Larger request bodies are refused with 413.
  static constexpr size_t kMaxBodyBytes = 1 << 20;
  // Except for commands, whose standard input alone may be 1 MiB, and more once escaped
  // as JSON text.
  static constexpr size_t kMaxExecBodyBytes = 8 << 20;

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

  // Answers method on paths matching pattern (a regular expression for the whole
  // decoded path; its groups are in req.matches) with handler. Every answer gets a
  // request ID in X-Request-Id before handler runs; outside /_dev/ the request is
  // logged and injected faults act first.
  void route(Method method, const std::string& pattern, Handler handler);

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
  Handler wrap(Handler handler);
  // True when the fault answered (or dropped) the request itself.
  bool applyFault(const Fault& f, const httplib::Request& req, httplib::Response& res);
  void answerUnrouted(const httplib::Request& req, httplib::Response& res);

  struct Route {
    std::string method;
    std::regex pattern;
  };

  std::unique_ptr<httplib::Server> http_;
  std::string scheme_;
  std::string url_;
  std::vector<Route> routes_;
  std::unique_ptr<Clock> clock_;  // before the driver, which waits on it
  Store store_;
  OpDriver driver_{store_, *clock_};
  Faults faults_;
  RequestLog requests_;
  std::unique_ptr<SshAccess> access_;  // after the store, whose observer uses it
  std::atomic<bool> served_{false};
};

}  // namespace devserver
