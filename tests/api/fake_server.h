// An in-process HTTP server on loopback that records every request and answers only what the
// test scripted. A request nothing answers fails the test, naming it, and so does a scripted
// answer still unused when the server goes away.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
  // One scripted answer. before, when given, runs on the server's thread just before the
  // answer goes out, for a test that moves fake time or holds the request.
  struct Answer {
    int status;
    std::string body;
    std::function<void()> before{};
  };

  FakeServer() {
    srv_.set_tcp_nodelay(true);
    auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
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
    for (const auto& [key, queue] : script_) {
      for (const auto& e : queue) {
        if (!e.always || e.uses == 0) reportUnused(key, e);
      }
    }
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Answers the next request, whatever it asks, once.
  void reply(int status, std::string body) { add("", {status, std::move(body)}, false); }
  // Answers every request from now on, until something else is scripted.
  void replyAlways(int status, std::string body) { add("", {status, std::move(body)}, true); }
  // Computes the answer of every request no scripted answer fits.
  void handle(HandlerFn h) {
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(h);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 protected:
  // Queues an answer for requests with this key ("METHOD target", "" for any request) after
  // those already queued. An answer that always applies lasts until the next one is queued
  // behind it; it must have been used by then.
  void add(const std::string& key, Answer a, bool always) {
    std::lock_guard<std::mutex> l(mu_);
    auto& queue = script_[key];
    if (!queue.empty() && queue.back().always) {
      if (queue.back().uses == 0) reportUnused(key, queue.back());
      queue.pop_back();
    }
    queue.push_back({std::move(a), always, 0});
  }

 private:
  struct Entry : Answer {
    bool always;
    int uses;
  };

  static void reportUnused(const std::string& key, const Entry& e) {
    ADD_FAILURE() << "scripted answer never used: " << (key.empty() ? "any request" : key) << " -> "
                  << e.status << " " << e.body;
  }

  // The queue answering this request: its exact key, the key without the query (so polls that
  // add "?wait=..." can share one queue with plain reads), then any request.
  std::deque<Entry>* queueFor(const std::string& key) {
    for (const std::string& k : {key, key.substr(0, key.find('?')), std::string()}) {
      auto it = script_.find(k);
      if (it != script_.end() && !it->second.empty()) return &it->second;
    }
    return nullptr;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::optional<Answer> answer;
    HandlerFn handler;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back({req.method, req.target, req.body, req.headers});
      if (auto* queue = queueFor(req.method + " " + req.target)) {
        Entry& e = queue->front();
        ++e.uses;
        answer = static_cast<const Answer&>(e);
        if (!e.always) queue->pop_front();
      } else {
        handler = handler_;
      }
    }
    if (answer) {
      if (answer->before) answer->before();
      res.status = answer->status;
      res.set_content(answer->body, "application/json");
    } else if (handler) {
      handler(req, res);
    } else {
      ADD_FAILURE() << "unscripted request: " << req.method << " " << req.target;
      res.status = 500;
      res.set_content(R"({"error":{"code":"unexpected","message":"no answer for )" + req.method +
                          " " + req.target + R"("}})",
                      "application/json");
    }
  }

  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::deque<Entry>> script_;
  HandlerFn handler_;
  std::vector<Seen> seen_;
};

}  // namespace skelvane::testing
