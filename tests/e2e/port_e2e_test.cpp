// port by the real program against the real devserver: publish, list, unpublish, the
// service's judgement of a port number, and a server without public ports.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/program_fixture.h"

namespace sv::e2e {
namespace {

using PortE2E = ProgramE2E;

TEST_F(PortE2E, PublishListAndUnpublish) {
  addMachine("web");
  auto pub = run({"port", "publish", "web", "8080"});
  EXPECT_EQ(pub.status, 0) << pub.err;
  ASSERT_TRUE(pub.out.starts_with(server_->url() + "/p/pp_")) << pub.out;
  EXPECT_EQ(pub.err,
            "Anyone can reach port 8080 at this URL while the sandbox runs, until you unpublish "
            "it: skelvane port unpublish web 8080\n");
  const std::string url = pub.out.substr(0, pub.out.size() - 1);

  // Publishing again keeps the URL; the name is the new one.
  auto again = run({"ports", "publish", "--name", "api", "web", "8080"});
  EXPECT_EQ(again.out, pub.out);

  const std::string header = "SANDBOX  PORT  URL" + std::string(url.size() - 3, ' ') + "  NAME\n";
  auto ls = run({"port", "ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, header + "web      8080  " + url + "  api\n");
  EXPECT_EQ(run({"port", "list", "web"}).out, ls.out);

  auto unpub = run({"port", "unpublish", "web", "8080"});
  EXPECT_EQ(unpub.status, 0) << unpub.err;
  EXPECT_EQ(unpub.out + unpub.err, "");
  EXPECT_EQ(run({"port", "ls"}).out, "SANDBOX  PORT  URL  NAME\n");

  auto gone = run({"port", "unpublish", "web", "8080"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.starts_with(
      "skelvane: error not_found: port 8080 of sandbox web is not published [request req_"))
      << gone.err;
}

TEST_F(PortE2E, TheServiceJudgesThePortNumber) {
  addMachine("web");
  // A bare -1 is a flag like any other; after -- it reaches the service as the port.
  auto flag = run({"port", "publish", "web", "-1"});
  EXPECT_EQ(flag.status, 2);
  EXPECT_TRUE(flag.err.starts_with("flag provided but not defined: -1\n")) << flag.err;
  auto r = run({"port", "publish", "web", "--", "-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("skelvane: error bad_request: ")) << r.err;
  EXPECT_NE(r.err.find("port -1 is out of range"), std::string::npos) << r.err;
}

TEST_F(PortE2E, ServerWithoutPublicPortsSaysSo) {
  startWith({"--public-ports", "off"});
  addMachine("web");
  auto ls = run({"port", "ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.err, "Public ports are not configured on this server.\n");
  EXPECT_EQ(ls.out, "SANDBOX  PORT  URL  NAME\n");
  auto pub = run({"port", "publish", "web", "8080"});
  EXPECT_EQ(pub.status, 1);
  EXPECT_EQ(pub.out, "");
  EXPECT_NE(pub.err.find("public ports are not configured on this server"), std::string::npos)
      << pub.err;
}

}  // namespace
}  // namespace sv::e2e
