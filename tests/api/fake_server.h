// An in-process HTTP server on loopback that answers with a replaceable handler and records
// every request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skelvane::testing {

class FakeServer {
 public:
  using HandlerFn = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Seen {
    std::string method, target, body;
    httplib::Headers headers;
  };

  FakeServer() {
    srv_.set_tcp_nodelay(true);
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      HandlerFn h;
      {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
        h = handler_;
      }
      if (h) h(req, res);
    };
    srv_.Get(".*", route);
    srv_.Post(".*", route);
    srv_.Delete(".*", route);
    srv_.Patch(".*", route);
    srv_.Put(".*", route);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeServer() {
    srv_.stop();
    thread_.join();
  }

  void handle(HandlerFn h) {
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(h);
  }
  void reply(int status, std::string body) {
    handle([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  HandlerFn handler_;
  std::vector<Seen> seen_;
};

}  // namespace skelvane::testing
