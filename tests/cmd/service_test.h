// Commands run in-process against a scripted service, authenticated with an API key. Local
// times are nine hours east of UTC.
#pragma once

#include <gtest/gtest.h>

#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/test_app.h"

namespace skelvane::testing {

struct ServiceTest : ::testing::Test {
  ScriptedServer srv;
  TestApp t;
  FixedZone zone{"JST-9"};

  ServiceTest() { t.signInTo(srv.url()); }
};

}  // namespace skelvane::testing
