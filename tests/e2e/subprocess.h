// Running programs from tests: one call that captures everything, and the spawning
// underneath it for processes that outlive a call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/error.h"

namespace sv::e2e {

// A wait status the way a shell reports it: the exit code, or 128 plus the signal.
int shellStatus(int waitStatus);

struct Command {
  std::vector<std::string> argv{};     // argv[0] is looked up in PATH when it has no "/"
  std::vector<std::string> env{};      // the child's whole environment, "NAME=value"
  std::optional<std::string> input{};  // fed to standard input; none: it reads /dev/null
  std::chrono::milliseconds timeout{30000};
};

struct CommandResult {
  int status = -1;        // as shellStatus
  bool timedOut = false;  // it was killed for outliving the timeout
  std::string out;
  std::string err;
};

// Runs cmd to its end, reading its output and feeding its input together so no pipe fills.
// Fails only when the program cannot be started.
Result<CommandResult> runCommand(const Command& cmd);

struct SpawnStreams {
  int in = -1;   // -1: /dev/null
  int out = -1;  // -1: this process's own
  int err = -1;  // -1: this process's own
};

// Starts argv with env as its whole environment (none: this process's), the streams
// connected as given. Fails when it cannot be started, exec failures included.
Result<pid_t> spawnProcess(const std::vector<std::string>& argv,
                           const std::optional<std::vector<std::string>>& env,
                           SpawnStreams streams);

// Waits for pid; past the timeout it is killed with SIGKILL and timedOut set.
int waitProcess(pid_t pid, std::chrono::milliseconds timeout, bool* timedOut = nullptr);

// Reads fd until text has appeared, the stream ended or the time is up; answers all it read.
std::string readUntil(int fd, const std::string& text, std::chrono::milliseconds limit);
// Reads fd to the end of the stream.
std::string readRest(int fd);

}  // namespace sv::e2e
