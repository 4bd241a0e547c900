// What the tests of reaching into sandboxes (commands, files, ports, vesk) share: another
// user's sandbox, and a table of requests that must be refused with a status and a code.
#pragma once

#include <string>
#include <vector>

#include "tests/devserver/sandbox_changes_fixture.h"

namespace sv::e2e {

struct Refusal {
  std::string method, path, body;
  int status;
  std::string code;
};

class SandboxReachTest : public SandboxChangesTest {
 protected:
  // A running sandbox "theirs" of the user someone; answers its ID.
  std::string othersSandbox();
  // Sends each request as demo and checks its status and error code.
  void expectRefused(const std::vector<Refusal>& refusals);
};

}  // namespace sv::e2e
