// The real program against the real devserver, over plain HTTP and verified HTTPS.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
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

// A devserver that speaks HTTPS with the server certificate of certs.
Result<DevserverProcess> startTLS(const TestCerts& certs) {
  DevserverOptions opts;
  opts.tlsCert = certs.serverCert;
  opts.tlsKey = certs.serverKey;
  return DevserverProcess::start(opts);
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
  auto dev = startTLS(*certs);
  ASSERT_TRUE(dev.ok()) << dev.error().message();
  expectRefused(*this, dev->url(), {"--ca-cert", certs->caCert});

  // Without the CA the certificate is not trusted and nothing reaches the service.
  auto r = run({"--server", dev->url(), "whoami"}, {"SKELVANE_API_KEY=svk_x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
}

// OpenSSL reads its configuration file when the first TLS context is made. A file of ours,
// watched for opening, shows that a request over plain HTTP makes none, and that one over
// HTTPS does.
TEST_F(CliE2E, OnlyHTTPSSetsUpTLS) {
  TempDir dir;
  const std::string conf = dir.path() + "/openssl.cnf";
  std::ofstream(conf) << "# nothing to configure\n";
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, conf.c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = read(watch, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + got;
           p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++n;
    }
    return n;
  };
  const std::vector<std::string> env = {"SKELVANE_API_KEY=svk_not_a_real_key",
                                        "OPENSSL_CONF=" + conf};

  auto plain = DevserverProcess::start();
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(run({"--server", plain->url(), "whoami"}, env).status, 1);
  EXPECT_EQ(opens(), 0);

  auto certs = writeTestCerts(dir.path());
  ASSERT_TRUE(certs.ok()) << certs.error().message();
  auto tls = startTLS(*certs);
  ASSERT_TRUE(tls.ok()) << tls.error().message();
  EXPECT_EQ(run({"--server", tls->url(), "--ca-cert", certs->caCert, "whoami"}, env).status, 1);
  EXPECT_GT(opens(), 0);
  close(watch);
}

}  // namespace
}  // namespace sv::e2e
