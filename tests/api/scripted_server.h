// A fake service scripted by request: "METHOD target" keys a queue of answers.
#pragma once

#include <httplib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tests/api/fake_server.h"

namespace skelvane::testing {

// Each request takes the front answer of its key's queue, and the last answer repeats. A key
// without a query also answers its target with any query that is not scripted itself, so polls
// that add "?wait=..." share one queue with plain reads. A request nobody scripted gets a 500
// "unexpected" error naming it.
class ScriptedServer : public FakeServer {
 public:
  ScriptedServer() {
    // The script outlives the server thread: a request still being answered holds it too.
    handle([script = script_](const httplib::Request& req, httplib::Response& res) {
      script->serve(req, res);
    });
  }

  // Queues an answer for key after those already queued.
  void answer(const std::string& key, int status, std::string body) {
    std::lock_guard<std::mutex> l(script_->mu);
    script_->queues[key].emplace_back(status, std::move(body));
  }
  // Makes this the only answer for key.
  void replace(const std::string& key, int status, std::string body) {
    std::lock_guard<std::mutex> l(script_->mu);
    script_->queues[key] = {{status, std::move(body)}};
  }

 private:
  struct Script {
    std::mutex mu;
    std::map<std::string, std::deque<std::pair<int, std::string>>> queues;

    void serve(const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu);
      const std::string key = req.method + " " + req.target;
      auto it = queues.find(key);
      if (it == queues.end()) it = queues.find(key.substr(0, key.find('?')));
      if (it == queues.end()) {
        res.status = 500;
        res.set_content(
            R"({"error":{"code":"unexpected","message":"no answer for )" + key + R"("}})",
            "application/json");
        return;
      }
      auto& [status, body] = it->second.front();
      res.status = status;
      res.set_content(body, "application/json");
      if (it->second.size() > 1) it->second.pop_front();
    }
  };
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

}  // namespace skelvane::testing
