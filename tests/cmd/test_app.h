// An app wired to in-memory streams and a fixed environment, for running commands in-process.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "cmd/skelvane/main.h"

namespace skelvane::testing {

struct TestApp {
  std::ostringstream out, err;
  std::map<std::string, std::string> env;
  app a;

  TestApp() {
    a.stdout_ = &out;
    a.stderr_ = &err;
    a.getenv = [this](std::string_view k) {
      auto it = env.find(std::string(k));
      return it == env.end() ? std::string() : it->second;
    };
    a.now = [] { return sv::Time::unix(1781000000, 0); };
    a.configDir = "/nonexistent/skelvane";
  }

  // Authenticates with an API key against the service at url.
  void signInTo(const std::string& url) {
    env["SKELVANE_API_KEY"] = "svk_test";
    env["SKELVANE_SERVER"] = url;
  }

  // Runs the command line and returns the exit status, as the entry would.
  int run(const std::vector<std::string>& args) {
    sv::Context ctx;
    return exitCode(a, skelvane::run(a, ctx, args));
  }
};

}  // namespace skelvane::testing
