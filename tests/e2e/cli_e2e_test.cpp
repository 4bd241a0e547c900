// The real program against the real devserver, over plain HTTP and verified HTTPS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/frame/version.h"
#include "tests/e2e/devserver_process.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"
#include "tests/e2e/test_certs.h"

namespace sv::e2e {
namespace {

struct CliE2E : ::testing::Test {
  TempDir state;

  CommandResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), kSkelvaneBin);
    env.push_back("XDG_CONFIG_HOME=" + state.path());
    env.push_back("SKELVANE_NO_TELEMETRY=1");
    auto r = runCommand({args, env});
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : CommandResult{};
  }
};

TEST_F(CliE2E, VersionHelpAndWrongUse) {
  auto v = run({"--version", "ls"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("skelvane ") + skelvane::kVersion + "\n");
  auto h = run({"help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, skelvane::globalUsage());
  auto u = run({"frobnicate"});
  EXPECT_EQ(u.status, 2);
  EXPECT_EQ(u.err, "skelvane: unknown command \"frobnicate\"\n" + skelvane::globalUsage());
  EXPECT_EQ(u.out, "");
}

// A call the devserver refuses: the service's message and its hint, status 1; the request
// carried the key and the program's user agent.
void expectRefused(CliE2E& t, const std::string& url, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--server", url};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("whoami");
  auto r = t.run(args, {"SKELVANE_API_KEY=svk_not_a_real_key"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("skelvane: error unauthenticated: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("]\nhint: run `skelvane login` (or check SKELVANE_API_KEY)\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CliE2E, RefusedRequestOverHTTP) {
  auto dev = DevserverProcess::start();
  ASSERT_TRUE(dev.ok()) << dev.error().message();
  expectRefused(*this, dev->url(), {});
}

TEST_F(CliE2E, RefusedRequestOverVerifiedHTTPS) {
  TempDir certDir;
  auto certs = writeTestCerts(certDir.path());
  ASSERT_TRUE(certs.ok()) << certs.error().message();
  DevserverOptions opts;
  opts.tlsCert = certs->serverCert;
  opts.tlsKey = certs->serverKey;
  auto dev = DevserverProcess::start(opts);
  ASSERT_TRUE(dev.ok()) << dev.error().message();
  expectRefused(*this, dev->url(), {"--ca-cert", certs->caCert});

  // Without the CA the certificate is not trusted and nothing reaches the service.
  auto r = run({"--server", dev->url(), "whoami"}, {"SKELVANE_API_KEY=svk_x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sv::e2e
