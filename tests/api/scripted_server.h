// A fake service scripted by request: "METHOD target" keys a queue of answers.
#pragma once

#include <string>
#include <utility>

#include "tests/api/fake_server.h"

namespace skelvane::testing {

// Each request takes the front answer of its key's queue. A key without a query also answers
// its target with any query that has no queue of its own, so polls that add "?wait=..." share
// one queue with plain reads.
class ScriptedServer : public FakeServer {
 public:
  // Queues an answer for key, used once, after those already queued.
  void answer(const std::string& key, int status, std::string body) {
    add(key, {status, std::move(body)}, false);
  }
  void answer(const std::string& key, Answer a) { add(key, std::move(a), false); }
  // Queues an answer for key that every later request with it gets, until another is queued.
  void always(const std::string& key, int status, std::string body) {
    add(key, {status, std::move(body)}, true);
  }
};

}  // namespace skelvane::testing
