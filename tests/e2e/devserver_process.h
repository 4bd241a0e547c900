// A real skelvane-devserver process for end-to-end tests, stopped when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/error.h"

namespace sv::e2e {

// The variable's value when set, else the binary built alongside the tests: CI runs the same
// tests against the release build of the program too.
inline const char* binaryUnderTest(const char* variable, const char* built) {
  const char* given = std::getenv(variable);
  return given != nullptr && *given != '\0' ? given : built;
}

// The binaries under test.
inline const char* const kSkelvaneBin = binaryUnderTest("SKELVANE_E2E_BIN", SKELVANE_BIN);
inline const char* const kTestBuildBin =
    binaryUnderTest("SKELVANE_E2E_TEST_BUILD_BIN", SKELVANE_TEST_BUILD_BIN);
inline constexpr const char* kDevserverBin = SKELVANE_DEVSERVER_BIN;
// The options that start a server with Debian's sshd, for tests of logins.
inline const std::vector<std::string> kWithSshd = {"--sshd", "/usr/sbin/sshd"};

struct DevserverOptions {
  // PEM files; both set: the server speaks HTTPS.
  std::string tlsCert{};
  std::string tlsKey{};
  // More command-line options, e.g. {"--access-ttl", "1s"}. Without an "--sshd" among them
  // the server starts no sshd (kWithSshd asks for one).
  std::vector<std::string> args{};
  // How long to wait for the line with the server's URL: it takes over 10 s on a loaded
  // machine under the sanitizers.
  std::chrono::milliseconds startTimeout{60000};
};

// What fixtures need of a running devserver. The devserver's own tests run theirs inside the
// test process and hand it to shared fixtures through this.
class RunningDevserver {
 public:
  virtual ~RunningDevserver() = default;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  virtual const std::string& url() const = 0;
  virtual int port() const = 0;
};

class DevserverProcess : public RunningDevserver {
 public:
  // Starts the server on a free port and waits until it has said where it listens.
  static Result<DevserverProcess> start(const DevserverOptions& opts = {});

  DevserverProcess(DevserverProcess&& o) noexcept;
  DevserverProcess& operator=(DevserverProcess&& o) noexcept;
  ~DevserverProcess() override;

  const std::string& url() const override { return url_; }
  int port() const override { return port_; }
  pid_t pid() const { return pid_; }

  // Sends sig, waits for the exit (SIGKILL after a time-out) and returns the status the
  // way a shell reports it. Later calls return the same status.
  int stop(int sig = SIGTERM);

 private:
  DevserverProcess(pid_t pid, int stdoutFd, std::string url, int port);

  pid_t pid_ = -1;
  int stdoutFd_ = -1;  // kept open so a late write by the server cannot fail
  std::string url_;
  int port_ = 0;
  int status_ = -1;
};

}  // namespace sv::e2e
