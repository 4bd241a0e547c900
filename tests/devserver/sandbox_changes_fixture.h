// A devserver with fast operations and its own data directory, signed in as demo, and the
// change requests tests make to it over HTTP. It runs in the test's process unless a test
// asks for a real one.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/devserver/inprocess_server.h"
#include "tests/e2e/devserver_clock.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {

// An operation's "state/phase", or its state alone when it has no phase.
std::string stageLabel(const nlohmann::json& op);

class SandboxChangesTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  struct Answer {
    int status = 0;
    json body;  // null when not JSON
    std::string text;
    std::string requestId;
  };

  // Starts the server with short operation times (queued 20ms, steps 40ms, snapshots pending
  // 150ms), then extra options, which win.
  void start(std::vector<std::string> extra = {});
  // start() on a fake clock standing at kFakeStart.
  void startFake(std::vector<std::string> extra = {});
  // The clock of a server startFake() started.
  FakeClock clock() const { return FakeClock(server_->url()); }

  httplib::Client client() const;
  // One request as demo; key goes in Idempotency-Key when not empty.
  Answer send(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& key = "");
  // A fresh idempotency key.
  std::string newKey();

  // Creates a sandbox with body (a JSON object; "name" is added) and returns the operation.
  json create(const std::string& name, json body = json::object());
  // Long-polls the operation until it is done and returns it; fails the test after 10 s.
  json waitDone(const std::string& opId);
  // With a fake clock that has not moved since the operation began: moves it through the
  // operation's stages (queued for queued, then each phase for step), checking that nothing
  // changes a millisecond before each boundary and that the change is stamped at it. Returns
  // every (state, phase) shown, starting with first's.
  std::vector<std::string> stagesByClock(const json& first, const std::string& queued = "20ms",
                                         const std::string& step = "40ms");
  // A sandbox added through /_dev/machines with the keys of body; returns it.
  json devMachine(json body);
  json getMachine(const std::string& ref);
  json devOperations();

  std::string dataPath() const { return data_.path(); }

  TempDir data_;
  // Where start() runs the server.
  TestDevserver::Kind kind_ = TestDevserver::Kind::InProcess;
  std::optional<TestDevserver> server_;
  std::string token_;
  int keys_ = 0;
};

}  // namespace sv::e2e
