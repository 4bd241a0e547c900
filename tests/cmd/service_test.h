// Commands run in-process against a scripted service, authenticated with an API key. Local
// times are nine hours east of UTC.
#pragma once

#include <gtest/gtest.h>

#include <istream>
#include <string>
#include <vector>

#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/test_app.h"

namespace skelvane::testing {

struct ServiceTest : ::testing::Test {
  ScriptedServer srv;
  TestApp t;
  FixedZone zone{"JST-9"};

  ServiceTest() { t.signInTo(srv.url()); }

  // "METHOD target" of every request the service has seen, in order.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& s : srv.seen()) out.push_back(s.method + " " + s.target);
    return out;
  }

  // What one run of the program in an app of its own left behind.
  struct Outcome {
    int status;
    std::string out, err;
  };
  // Runs args in a new app against the same service, reading in when given; for tables of
  // cases that each need clean streams.
  Outcome runFresh(const std::vector<std::string>& args, std::istream* in = nullptr) {
    TestApp run;
    run.signInTo(srv.url());
    run.a.stdin_ = in;
    int status = run.run(args);
    return {status, run.out.str(), run.err.str()};
  }
};

}  // namespace skelvane::testing
