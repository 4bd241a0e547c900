// skelvane-devserver: a local stand-in for the hosted service, for trying the program
// and for end-to-end tests.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "devserver/http/launch.h"
#include "internal/context.h"

int main(int argc, char** argv) {
  auto opts = devserver::parseLaunchOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "skelvane-devserver: %s\nRun 'skelvane-devserver --help' for usage.\n",
                 opts.error().message().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(devserver::launchUsage().c_str(), stdout);
    return 0;
  }

  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);
  sv::Context interrupted;
  sv::SignalCancel signals(interrupted);

  auto running = devserver::RunningServer::start(
      *opts,
      [](const std::string& notice) {
        std::fprintf(stderr, "skelvane-devserver: %s\n", notice.c_str());
      },
      [&interrupted] { interrupted.cancel(); });
  if (!running) {
    std::fprintf(stderr, "skelvane-devserver: %s\n", running.error().message().c_str());
    return 1;
  }
  std::printf("skelvane-devserver listening on %s\n", (*running)->url().c_str());
  std::fflush(stdout);

  while (!interrupted.canceled()) interrupted.sleep(std::chrono::hours(1));
  if (!(*running)->stop()) {
    std::fputs("skelvane-devserver: accepting connections failed\n", stderr);
    return 1;
  }
  return 0;
}
