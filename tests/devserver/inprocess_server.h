// A devserver for a test: in the test's own process, where starting one costs little, or as a
// real process for the tests of what the process itself does (its output, its signals).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/error.h"
#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/devserver_process.h"

namespace devserver {
class RunningServer;
}

namespace sv::e2e {

class TestDevserver : public RunningDevserver {
 public:
  enum class Kind { InProcess, Process };

  // Starts a server on a free port with opts, given as DevserverProcess takes them (without an
  // "--sshd" among the options it starts no sshd), and waits until it listens. With
  // SKELVANE_DEVSERVER_TEST_PROCESS=1 in the environment every server is a process, as the
  // tests ran before, to compare the two or to rule the in-process run out.
  static Result<TestDevserver> start(const DevserverOptions& opts = {},
                                     Kind kind = Kind::InProcess);

  TestDevserver(TestDevserver&&) noexcept;
  TestDevserver& operator=(TestDevserver&&) noexcept;
  ~TestDevserver() override;

  const std::string& url() const override { return url_; }
  int port() const override { return port_; }

  // Stops the server and returns how it ended: a process's status as a shell reports it; for
  // one in this process 0 when it stopped cleanly, else 1. Later calls return the same.
  int stop();

 private:
  TestDevserver() = default;

  std::unique_ptr<devserver::RunningServer> inProcess_;
  std::optional<DevserverProcess> process_;
  std::string url_;
  int port_ = 0;
  int status_ = -1;
};

// AccountsTest with its server in the test's process. The devserver's tests name it
// AccountsTest in their own namespace, so their tests keep their names.
class InProcessAccountsTest : public AccountsTest {
 protected:
  Result<std::unique_ptr<RunningDevserver>> startDevserver(const DevserverOptions& opts) override;
};

}  // namespace sv::e2e
