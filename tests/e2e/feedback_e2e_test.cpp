// Feedback end to end: the real program, signed in as demo, files reports with the real
// devserver standing in for the feedback service. Whatever becomes of a report, the command
// ends with status 0 and says what happened; what arrives is redacted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/program_fixture.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;

// Pieces of the input that must not reach the service.
const std::vector<std::string> kSecrets = {"hunter22-pw", "svk_e2eSecretKey0123456789", "8.8.4.4",
                                           "alice@example.com", "/home/alice"};

const std::vector<std::string> kReport = {
    "feedback",   "--type",   "bug",
    "--component", "cli",     "--title",
    "ssh to box fails for alice@example.com",
    "--detail",   "ran from /home/alice/work with password=hunter22-pw and key "
                  "svk_e2eSecretKey0123456789 via 8.8.4.4 and 10.0.0.7",
    "--command",  "skelvane ssh box",
    "--sandbox",  "box"};

std::vector<std::string> plus(std::vector<std::string> args, const std::string& more) {
  args.push_back(more);
  return args;
}

// A loopback port that nothing listens on.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  return ntohs(addr.sin_port);
}

class FeedbackE2E : public ProgramE2E {
 protected:
  std::string endpoint() const { return server_->url() + "/v1/feedback"; }

  // Runs the program with reports going to endpoint.
  CommandResult report(std::vector<std::string> args, const std::string& to) {
    args.insert(args.begin(), kSkelvaneBin);
    std::vector<std::string> environment = env();
    environment.push_back("SKELVANE_FEEDBACK_URL=" + to);
    auto r = runCommand({args, environment, std::nullopt, 60s});
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : CommandResult{};
  }

  json received() {
    auto res = get("/_dev/feedback");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body)["reports"] : json::array();
  }

  // A report sent to `to`, then again with --json: each ends with status 0 and says what
  // became of it, a warning on standard error or the result on standard output.
  void expectWarning(const std::string& to, const std::string& status, const std::string& why) {
    const std::string lead = status == "unconfirmed" ? "warning: feedback receipt unconfirmed ("
                                                     : "warning: feedback not submitted (";
    auto r = report(kReport, to);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lead + why + "); carry on with your task, do not retry\n");
    auto js = report(plus(kReport, "--json"), to);
    EXPECT_EQ(js.status, 0);
    const nlohmann::ordered_json result = {{"status", status}, {"error", why}};
    EXPECT_EQ(js.out, result.dump(2) + "\n");
    EXPECT_EQ(js.err, "");
  }

  void fault(json f) {
    f["path"] = "/v1/feedback";
    f["method"] = "POST";
    devPost("/_dev/faults", f.dump());
  }
};

TEST_F(FeedbackE2E, AReportArrivesRedactedWithItsReporter) {
  auto r = report(kReport, endpoint());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "feedback submitted (id fb_1), thank you\n");
  EXPECT_EQ(r.err, "");

  auto json = report(plus(kReport, "--json"), endpoint());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"status\": \"received\",\n  \"id\": \"fb_2\"\n}\n");

  const auto reports = received();
  ASSERT_EQ(reports.size(), 2u) << reports.dump();
  const auto& got = reports[0];
  EXPECT_EQ(got["title"], "ssh to box fails for [REDACTED_EMAIL]");
  EXPECT_EQ(got["detail"],
            "ran from ~/work with password=[REDACTED] and key [REDACTED_KEY] via [REDACTED_IP] "
            "and 10.0.0.7");
  EXPECT_EQ(got["severity"], "minor");
  EXPECT_EQ(got["command"], "skelvane ssh box");
  EXPECT_EQ(got["server"], server_->url());
  EXPECT_EQ(got["reporter_login"], "demo");
  EXPECT_EQ(got["reporter_id"], 1);
  EXPECT_FALSE(got.contains("area")) << got.dump();
  const std::string all = reports.dump();
  for (const std::string& secret : kSecrets) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(FeedbackE2E, AnAnswerWithoutAnIDIsAWarning) {
  fault({{"status", 200}, {"body", "{}"}, {"count", 2}});
  expectWarning(endpoint(), "error", endpoint() + " answered without a report id");
}

TEST_F(FeedbackE2E, AnUnreachableServiceIsAWarning) {
  const int port = closedPort();
  const std::string dead = "http://127.0.0.1:" + std::to_string(port) + "/v1/feedback";
  expectWarning(dead, "error",
                "network error: Post \"" + dead + "\": could not connect to 127.0.0.1:" +
                    std::to_string(port));
}

// The program gives up after its 15 seconds, twice: slow.
TEST_F(FeedbackE2E, ASilentServiceLeavesTheReportUnconfirmed) {
  fault({{"delayMs", 20000}, {"count", 2}});
  expectWarning(endpoint(), "unconfirmed",
                "no answer after 15s; the report may have been recorded anyway");
}

}  // namespace
}  // namespace sv::e2e
