/*
 * Runs a devserver for tests behind one handle, either as a separate process or inside the test's
 * own process. start() picks the form, and stop() and the moves work on whichever of the two
 * members is set. The URL and port are copied out at the start, so they don't depend on the form.
 */
#include "tests/devserver/inprocess_server.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "devserver/http/launch.h"

namespace sv::e2e {

Result<TestDevserver> TestDevserver::start(const DevserverOptions& opts, Kind kind) {
  TestDevserver out;
  // Read once, on the first start; setting the variable later has no effect. Only the exact value
  // "1" forces a process.
  static const bool alwaysProcess = [] {
    const char* v = std::getenv("SKELVANE_DEVSERVER_TEST_PROCESS");
    return v != nullptr && std::string_view(v) == "1";
  }();
  if (kind == Kind::Process || alwaysProcess) {
    auto p = DevserverProcess::start(opts);
    if (!p) return p.error();
    out.url_ = p->url();
    out.port_ = p->port();
    out.process_.emplace(std::move(*p));
    return out;
  }

  // The same command line as DevserverProcess gives the program.
  std::vector<std::string> args;
  if (!opts.tlsCert.empty() || !opts.tlsKey.empty())
    args.insert(args.end(), {"--tls-cert", opts.tlsCert, "--tls-key", opts.tlsKey});
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  // sshd is off unless the caller's own arguments mention it.
  if (std::find(opts.args.begin(), opts.args.end(), "--sshd") == opts.args.end())
    args.insert(args.end(), {"--sshd", "none"});
  auto parsed = devserver::parseLaunchOptions(args);
  if (!parsed) return Error::wrap("devserver options", parsed.error());

  // As in the program: a client that goes away mid-answer must not end the test. Children
  // the tests start put the default back.
  static std::once_flag sigpipeIgnored;
  std::call_once(sigpipeIgnored, [] { signal(SIGPIPE, SIG_IGN); });

  auto running = devserver::RunningServer::start(*parsed, [](const std::string& notice) {
    std::fprintf(stderr, "skelvane-devserver: %s\n", notice.c_str());
  });
  if (!running) return Error::wrap("devserver did not start", running.error());
  out.url_ = (*running)->url();
  out.port_ = (*running)->port();
  out.inProcess_ = std::move(*running);
  return out;
}

TestDevserver::TestDevserver(TestDevserver&&) noexcept = default;
TestDevserver& TestDevserver::operator=(TestDevserver&& o) noexcept {
  if (this != &o) {
    // The server held so far must be stopped before its members are overwritten.
    stop();
    inProcess_ = std::move(o.inProcess_);
    process_ = std::move(o.process_);
    url_ = std::move(o.url_);
    port_ = o.port_;
    status_ = o.status_;
  }
  return *this;
}

TestDevserver::~TestDevserver() {
  stop();
}

int TestDevserver::stop() {
  if (process_) {
    status_ = process_->stop();
  } else if (inProcess_) {
    // The in-process server reports success as a bool, turned here into an exit status like a
    // program's. After the reset, another stop() just returns the stored status.
    status_ = inProcess_->stop() ? 0 : 1;
    inProcess_.reset();
  }
  return status_;
}

Result<std::unique_ptr<RunningDevserver>> InProcessAccountsTest::startDevserver(
    const DevserverOptions& opts) {
  // No kind is passed, so the environment variable can still turn these tests to a process.
  auto s = TestDevserver::start(opts);
  if (!s) return s.error();
  return std::unique_ptr<RunningDevserver>(std::make_unique<TestDevserver>(std::move(*s)));
}

}  // namespace sv::e2e
