// Public ports and vesk connections on the devserver: the records, stable URLs, the URL that
// passes requests on to the sandbox's port while it runs, the port agent, the server-wide
// switch, and one-time vesk assertions.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <thread>

#include "tests/devserver/reach_fixture.h"

namespace sv::e2e {
namespace {

using Ports = SandboxReachTest;
using nlohmann::json;

// An HTTP service standing in for one inside a sandbox, on a free loopback port.
struct Service {
  // The thread runs on this very object through the captured pointer, so a Service has to stay in
  // place for as long as it lives.
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  Service() {
    srv.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // The reply repeats a query parameter and a header, so a test can see from the body alone
      // that both came through the public URL.
      res.set_content("hello " + req.get_param_value("who") + " " + req.get_header_value("X-Test"),
                      "text/plain");
    });
    srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // A status other than the usual 200 shows that the service's own status is passed back, and
      // the untouched body shows the same for its bytes.
      res.status = 201;
      res.set_content(req.body, "application/octet-stream");
    });
    // Binding happens before the thread starts, so the port chosen by the system is known as soon
    // as the constructor returns.
    port = srv.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait until the loop runs.
    thread = std::thread([this] { srv.listen_after_bind(); });
  }
  ~Service() {
    // stop() makes the listening loop return; without it the join would block for ever.
    srv.stop();
    thread.join();
  }
};

// Builds the exact text of a port record, so that comparisons cover the order of the members as
// well as their values. The id and URL are generated by the server and therefore come from an
// earlier answer. The name is inserted without JSON escaping, so callers must pass plain ones.
std::string portJson(const json& p, const std::string& machineId, int port, const std::string& name,
                     const std::string& createdAt) {
  return fmt::format(
      R"({{"id":"{}","machineId":"{}","port":{},"name":"{}","url":"{}","createdAt":"{}","expiresAt":null}})",
      p["id"].get<std::string>(), machineId, port, name, p["url"].get<std::string>(), createdAt);
}

TEST_F(Ports, PublishingKeepsItsUrlUntilUnpublished) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  std::string id = devMachine({{"name", "web"}})["id"];
  auto a = send("POST", "/v1/machines/web/ports", R"({"port":8080})");
  ASSERT_EQ(a.status, 201) << a.text;
  json first = a.body;
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("pp_[a-z2-7]{16}")));
  EXPECT_EQ(first["url"], server_->url() + "/p/" + first["id"].get<std::string>() + "/");
  // No name was sent, so the server made one up from the number: "Port 8080".
  EXPECT_EQ(a.text, portJson(first, id, 8080, "Port 8080", kFakeStart));

  // Again, later and with a name: the same publication and URL, the new name.
  clock().advance("1m");
  a = send("POST", "/v1/machines/" + id + "/ports", R"({"port":8080,"name":"web app"})");
  // 200 instead of 201 marks an update. The expected text still has the first id, URL and creation
  // time although a minute has passed; only the name differs.
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.text, portJson(first, id, 8080, "web app", kFakeStart));
  a = send("POST", "/v1/machines/web/ports", R"({"port":9000,"name":"api"})");
  json second = a.body;
  EXPECT_NE(second["url"], first["url"]);
  // The list is in order of publication, and the second record's creation time is a minute later
  // than the first's. While "web" is the only sandbox with ports, its own list and the caller's
  // list must be the same text.
  std::string both = fmt::format(R"({{"enabled":true,"ports":[{},{}]}})",
                                 portJson(first, id, 8080, "web app", kFakeStart),
                                 portJson(second, id, 9000, "api", timeAfter(kFakeStart, "1m")));
  EXPECT_EQ(send("GET", "/v1/machines/web/ports").text, both);
  EXPECT_EQ(send("GET", "/v1/ports").text, both);

  // Another sandbox lists only its own; the caller's list holds all.
  devMachine({{"name", "db"}});
  send("POST", "/v1/machines/db/ports", R"({"port":5432})");
  EXPECT_EQ(send("GET", "/v1/machines/db/ports").body["ports"].size(), 1u);
  // Ports 8080 and 9000 of "web" and 5432 of "db" make three.
  EXPECT_EQ(send("GET", "/v1/ports").body["ports"].size(), 3u);

  EXPECT_EQ(send("DELETE", "/v1/machines/web/ports/8080").status, 204);
  a = send("DELETE", "/v1/machines/web/ports/8080");
  EXPECT_EQ(a.status, 404) << a.text;
  EXPECT_EQ(a.body["error"]["message"], "port 8080 of sandbox web is not published");
  EXPECT_EQ(send("GET", "/v1/machines/web/ports").body["ports"].size(), 1u);
  // Published again after that, it gets a new URL.
  a = send("POST", "/v1/machines/web/ports", R"({"port":8080})");
  EXPECT_EQ(a.status, 201);
  EXPECT_NE(a.body["url"], first["url"]);

  // The ports of a deleted sandbox go with it.
  ASSERT_EQ(send("DELETE", "/v1/machines/db", "", newKey()).status, 202);
  // The delete is only accepted at first; moving the clock lets its operation finish. What remains
  // are the two ports of "web", 9000 and the newly published 8080.
  clock().advance("1s");
  EXPECT_EQ(send("GET", "/v1/ports").body["ports"].size(), 2u);
}

TEST_F(Ports, PortRequestsAreChecked) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  devMachine({{"name", "off"}, {"state", "stopped"}});
  std::string theirs = othersSandbox();
  // 0 and 65536 lie just outside the valid port numbers, and a number sent as a string is refused
  // too. Another user's sandbox gives the same 404 as one that does not exist.
  expectRefused({
      {"POST", "/v1/machines/web/ports", R"({})", 400, "bad_request"},
      {"POST", "/v1/machines/web/ports", R"({"port":0})", 400, "bad_request"},
      {"POST", "/v1/machines/web/ports", R"({"port":65536})", 400, "bad_request"},
      {"POST", "/v1/machines/web/ports", R"({"port":"80"})", 400, "bad_request"},
      {"POST", "/v1/machines/nosuch/ports", R"({"port":80})", 404, "not_found"},
      {"POST", "/v1/machines/" + theirs + "/ports", R"({"port":80})", 404, "not_found"},
      {"GET", "/v1/machines/" + theirs + "/ports", "", 404, "not_found"},
      {"DELETE", "/v1/machines/web/ports/http", "", 400, "bad_request"},
      {"DELETE", "/v1/machines/" + theirs + "/ports/80", "", 404, "not_found"},
      {"POST", "/v1/machines/off/port-agent", "{}", 409, "machine_not_running"},
      {"POST", "/v1/machines/" + theirs + "/port-agent", "{}", 404, "not_found"},
  });
  // A stopped sandbox may publish; its URL answers once it runs.
  EXPECT_EQ(send("POST", "/v1/machines/off/ports", R"({"port":80})").status, 201);
}

// A second install replaces the record instead of adding one: the list holds a single entry, with
// the later time of two seconds after the start.
TEST_F(Ports, ThePortAgentIsRecordedPerSandbox) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  std::string id = devMachine({{"name", "web"}})["id"];
  auto a = send("POST", "/v1/machines/web/port-agent", "{}");
  EXPECT_EQ(a.status, 204) << a.text;
  EXPECT_EQ(a.text, "");
  clock().advance("2s");
  EXPECT_EQ(send("POST", "/v1/machines/web/port-agent", "{}").status, 204);
  auto dev = client().Get("/_dev/ports");
  ASSERT_TRUE(dev);
  EXPECT_EQ(
      dev->body,
      fmt::format(
          R"({{"enabled":true,"ports":[],"portAgents":[{{"machineId":"{}","installedAt":"{}"}}]}})",
          id, timeAfter(kFakeStart, "2s")));
}

TEST_F(Ports, TheUrlPassesRequestsOnWhileTheSandboxRuns) {
  ASSERT_NO_FATAL_FAILURE(start());
  Service service;
  devMachine({{"name", "web"}});
  auto a = send("POST", "/v1/machines/web/ports", json{{"port", service.port}}.dump());
  ASSERT_EQ(a.status, 201) << a.text;
  std::string path = "/p/" + a.body["id"].get<std::string>();
  // This client is used directly and not through send(), so its requests carry no token.
  auto c = client();
  // No credential: the URL is public.
  auto got = c.Get(path + "/hello?who=there", {{"X-Test", "passed"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello there passed");
  // The explicit length is needed because a string built from the literal alone would end at the
  // zero byte. The body tests that binary data passes unchanged.
  auto posted = c.Post(path + "/echo", std::string("a\0b", 3), "application/octet-stream");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, std::string("a\0b", 3));

  auto stop = send("POST", "/v1/machines/web/stop", "{}", newKey());
  ASSERT_EQ(stop.status, 202) << stop.text;
  waitDone(stop.body["id"]);
  got = c.Get(path + "/hello");
  ASSERT_TRUE(got);
  // The port is still published, so the URL is known but cannot be served: 503. Once unpublished,
  // the same URL gives 404.
  EXPECT_EQ(got->status, 503);
  EXPECT_EQ(json::parse(got->body)["error"]["code"], "machine_not_running");

  ASSERT_EQ(send("DELETE", "/v1/machines/web/ports/" + std::to_string(service.port)).status, 204);
  got = c.Get(path + "/hello");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);

  // Nothing listening on a published port: a bad gateway.
  devMachine({{"name", "idle"}});
  // This sandbox runs and its port is published, so the request does get passed on, and it is the
  // connection to port 1 that fails.
  a = send("POST", "/v1/machines/idle/ports", R"({"port":1})");
  got = c.Get("/p/" + a.body["id"].get<std::string>() + "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 502);
}

TEST_F(Ports, SwitchedOffTheServerSaysItHasNoPublicPorts) {
  ASSERT_NO_FATAL_FAILURE(start({"--public-ports", "off"}));
  devMachine({{"name", "web"}});
  // Reading still works when the feature is off: the lists are empty and say so through "enabled",
  // while the changes below are refused.
  EXPECT_EQ(send("GET", "/v1/ports").text, R"({"enabled":false,"ports":[]})");
  EXPECT_EQ(send("GET", "/v1/machines/web/ports").text, R"({"enabled":false,"ports":[]})");
  // Naming std::pair lets both entries deduce the same type, a pair of character pointers, which
  // the braced list needs in order to be iterated.
  for (const auto& [path, body] : {std::pair{"/v1/machines/web/ports", R"({"port":80})"},
                                   std::pair{"/v1/machines/web/port-agent", "{}"}}) {
    auto a = send("POST", path, body);
    EXPECT_EQ(a.status, 409) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "failed_precondition");
    EXPECT_EQ(a.body["error"]["message"], "public ports are not configured on this server");
  }
}

TEST_F(Ports, VeskAssertionsAreOneTime) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  std::string id = devMachine({{"name", "web"}})["id"];
  devMachine({{"name", "off"}, {"state", "stopped"}});
  auto a = send("POST", "/v1/machines/web/vesk-connections", "{}");
  ASSERT_EQ(a.status, 201) << a.text;
  json v = a.body;
  std::string assertion = v["assertion"], key = v["serverPublicKey"];
  EXPECT_TRUE(std::regex_match(assertion, std::regex("vsa_[a-z2-7]{32}"))) << assertion;
  EXPECT_TRUE(std::regex_match(key, std::regex("ssh-ed25519 [A-Za-z0-9+/]+=*"))) << key;
  // The request named no scope, so "runtime" is the default. The expiry is five minutes after the
  // fake clock's start.
  EXPECT_EQ(a.text,
            fmt::format(R"({{"machineId":"{}","endpoint":"{}/vesk/connect","assertion":"{}",)"
                        R"("serverPublicKey":"{}","scope":"runtime","expiresAt":"{}"}})",
                        id, server_->url(), assertion, key, timeAfter(kFakeStart, "5m")));
  a = send("POST", "/v1/machines/web/vesk-connections", R"({"scope":"mobile"})");
  EXPECT_EQ(a.body["scope"], "mobile");
  EXPECT_NE(a.body["assertion"], assertion) << "each request issues a new one";
  // The server's key stays the same from one assertion to the next, so a client can compare it
  // across connections.
  EXPECT_EQ(a.body["serverPublicKey"], key);
  std::string mobile = a.body["assertion"];

  // Without a response the lambda returns 0, which fails the caller's comparison instead of
  // dereferencing nothing. A fatal assertion cannot be used here, as it returns no value.
  auto admit = [&](const std::string& text) {
    auto res = client().Post("/vesk/connect", json{{"assertion", text}}.dump(), "application/json");
    EXPECT_TRUE(res);
    return res ? res->status : 0;
  };
  EXPECT_EQ(admit(assertion), 200);
  EXPECT_EQ(admit(assertion), 401) << "used once already";
  EXPECT_EQ(admit("vsa_unknown"), 401);
  // The mobile assertion has not been presented before, so only its age can explain the refusal.
  // The clock stands exactly at the expiry time, which already counts as expired.
  clock().advance("5m");
  EXPECT_EQ(admit(mobile), 401) << "expired";

  expectRefused({
      {"POST", "/v1/machines/web/vesk-connections", R"({"scope":"desktop"})", 400, "bad_request"},
      {"POST", "/v1/machines/off/vesk-connections", "{}", 409, "machine_not_running"},
      {"POST", "/v1/machines/nosuch/vesk-connections", "{}", 404, "not_found"},
  });
}

}  // namespace
}  // namespace sv::e2e
