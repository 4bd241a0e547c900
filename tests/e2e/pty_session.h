// A program run at a pseudo-terminal, the way a person at a terminal runs it: for what only
// happens on a terminal (full-screen clients, prompts without echo).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/error.h"

namespace sv::e2e {

class PtySession {
 public:
  // Starts argv (argv[0] looked up in PATH when it has no "/") with env as its whole
  // environment, on a new terminal of rows by cols that is its controlling terminal.
  static Result<PtySession> start(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env, int rows = 24,
                                  int cols = 80);

  PtySession(PtySession&& o) noexcept;
  PtySession& operator=(PtySession&&) = delete;
  ~PtySession();  // kills a program still running

  // Types text at the terminal.
  void type(const std::string& text);
  // What the terminal showed until text appeared, the program closed it or the time was up.
  std::string readUntil(const std::string& text, std::chrono::milliseconds limit);
  // Everything the terminal shows until the program ends or the time is up, then its status
  // as a shell reports it; a program still running at the limit is killed first.
  int finish(std::chrono::milliseconds limit, std::string* shown = nullptr);

 private:
  PtySession(pid_t pid, int master) : pid_(pid), master_(master) {}

  pid_t pid_ = -1;
  int master_ = -1;
};

}  // namespace sv::e2e
