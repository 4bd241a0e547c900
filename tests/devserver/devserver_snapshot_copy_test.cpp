// A snapshot's copy runs without the store's lock: an in-process server whose copy the test
// holds, so that what is answered meanwhile, and what the copy finds once let go, are seen
// without any race against the wall clock.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "devserver/http/server.h"
#include "tests/e2e/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Holds every copy at its first entry until released.
class HeldCopy {
 public:
  void hold() {
    std::unique_lock lock(mu_);
    copying_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // Only a server that never starts the copy makes this wait its whole limit.
  bool waitCopying() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return copying_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool copying_ = false, released_ = false;
};

struct HttpAnswer {
  int status = 0;
  json body;
};

class SnapshotCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock keeps operations queued, so a sandbox stays as the test leaves it.
    auto made = devserver::Server::create(std::nullopt,
                                          devserver::fakeClock(std::chrono::system_clock::now()));
    ASSERT_TRUE(made) << made.error().message();
    server_ = std::move(*made);
    server_->store().with([&](devserver::State& st) {
      st.files.setRoot(data_.path());
      st.files.setCopyHook([this](const fs::path&) { held_.hold(); });
    });
    auto url = server_->bind(0);
    ASSERT_TRUE(url) << url.error().message();
    url_ = *url;
    serving_ = std::thread([this] { server_->serve(); });
    auto login = send("POST", "/_dev/login");
    ASSERT_EQ(login.status, 200);
    token_ = login.body["accessToken"];
    ASSERT_EQ(send("POST", "/_dev/machines", R"({"name":"web","state":"stopped"})").status, 201);
  }

  void TearDown() override {
    held_.release();
    if (snapshot_.valid()) snapshot_.wait();
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
  }

  HttpAnswer send(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& key = "") {
    httplib::Client client(url_);
    // Far beyond any answer that does not wait for the held copy.
    client.set_read_timeout(std::chrono::seconds(120));
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!token_.empty()) req.set_header("Authorization", "Bearer " + token_);
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    if (!key.empty()) req.set_header("Idempotency-Key", key);
    auto res = client.send(req);
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
      return {};
    }
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // Starts a snapshot of web and returns once its copy is held.
  void startSnapshot() {
    snapshot_ = std::async(std::launch::async, [this] {
      return send("POST", "/v1/machines/web/snapshots", R"({"name":"saved"})", "ik_snap");
    });
    ASSERT_TRUE(held_.waitCopying()) << "the snapshot never began its copy";
  }

  HttpAnswer finishSnapshot() {
    held_.release();
    return snapshot_.get();
  }

  // What the data directory's snapshots/ holds, as a storage walk would see it.
  size_t snapshotDirs() const {
    fs::path dir = fs::path(data_.path()) / "snapshots";
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  bool stagingEmpty() const {
    fs::path dir = fs::path(data_.path()) / "staging";
    std::error_code ec;
    return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
  }

  sv::e2e::TempDir data_;
  std::unique_ptr<devserver::Server> server_;
  std::thread serving_;
  std::string url_, token_;
  HeldCopy held_;
  std::future<HttpAnswer> snapshot_;
};

TEST_F(SnapshotCopy, OtherRequestsAreAnsweredWhileTheCopyRunsAndItIsKeptAfter) {
  ASSERT_NO_FATAL_FAILURE(startSnapshot());

  // Held under the lock, the copy would keep these waiting until the client gave up.
  auto list = send("GET", "/v1/machines");
  EXPECT_EQ(list.status, 200);
  ASSERT_EQ(list.body["machines"].size(), 1u);
  EXPECT_EQ(list.body["machines"][0]["name"], "web");
  // A snapshot under way is nowhere yet: not listed, and not among the store's files.
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"], json::array());
  EXPECT_EQ(snapshotDirs(), 0u);

  auto made = finishSnapshot();
  ASSERT_EQ(made.status, 201) << made.body.dump();
  EXPECT_EQ(made.body["status"], "ready");
  EXPECT_EQ(made.body["sourceSnapshotSeq"], 1);
  fs::path dir = fs::path(data_.path()) / "snapshots" / made.body["id"].get<std::string>();
  EXPECT_TRUE(fs::exists(dir / "etc" / "hostname"));
  EXPECT_TRUE(stagingEmpty());
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"].size(), 1u);
  EXPECT_EQ(send("GET", "/v1/machines/web").body["storage"]["snapshotSeq"], 1);
}

TEST_F(SnapshotCopy, AChangeBegunDuringTheCopyRefusesTheSnapshotAndItsCopyGoes) {
  ASSERT_NO_FATAL_FAILURE(startSnapshot());
  auto del = send("DELETE", "/v1/machines/web", "", "ik_delete");
  ASSERT_EQ(del.status, 202) << del.body.dump();

  // As if the snapshot had been asked for after the delete began.
  auto refused = finishSnapshot();
  EXPECT_EQ(refused.status, 409) << refused.body.dump();
  EXPECT_EQ(refused.body["error"]["code"], "failed_precondition");
  EXPECT_EQ(refused.body["error"]["operationId"], del.body["id"]);
  EXPECT_EQ(snapshotDirs(), 0u);
  EXPECT_TRUE(stagingEmpty());
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"], json::array());
  // The key keeps that answer.
  EXPECT_EQ(send("POST", "/v1/machines/web/snapshots", R"({"name":"saved"})", "ik_snap").status,
            409);
}

}  // namespace
