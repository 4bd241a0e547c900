// Runs one command of a sandbox: bash -lc with the command line, in a directory, with an
// environment of its own and the given standard input, as an unprivileged account when the
// devserver is root. Output is kept up to a cap per stream while the rest is drained, so the
// command never blocks on a full pipe; at the time limit, by the service's clock, or once
// nobody waits for its outcome any more, its whole process group is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devserver/access/ssh/sshd_process.h"
#include "devserver/core/clock.h"
#include "internal/error.h"

namespace devserver {

// How often a running command asks whether it was abandoned.
inline constexpr std::chrono::milliseconds kAbandonedLook{100};

struct ExecSpec {
  std::string commandLine;         // given to bash -lc as it is
  int dirFd = -1;                  // the working directory (O_PATH will do); the caller's
  std::vector<std::string> env;    // the whole environment, NAME=value
  std::string stdinData;           // then end of file
  std::optional<LoginAccount> as;  // set: become this account first (root only; never uid 0)
  TimePoint deadline;              // by the clock given to runCommand
  size_t keepBytes = 1 << 20;      // of each output stream
  // Whether whoever waits for the outcome has gone (its client closed the connection): asked
  // every kAbandonedLook while the command runs; once true, the command is killed at once.
  std::function<bool()> abandoned;
};

struct ExecOutcome {
  std::string out, err;
  bool truncated = false;  // a stream had more than keepBytes
  int exitCode = 0;        // 128 + the signal's number when one ended it
  std::string signal;      // "SIGKILL"..., empty when it exited
  bool timedOut = false;
  bool abandoned = false;  // killed because nobody waited for it any more
};

// Fails only when the command could not be started (the error says why); whatever the
// command does is its outcome. The clock's waits list it as "exec" until it ends.
sv::Result<ExecOutcome> runCommand(const ExecSpec& spec, Clock& clock);

}  // namespace devserver
