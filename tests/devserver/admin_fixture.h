// A devserver as SandboxChangesTest starts it, with requests made as demo (send(), and the
// fixture's own helpers) or as the operator "ops" (an admin every server starts with), and
// the admin reads tests check.
#pragma once

#include <string>

#include "tests/devserver/sandbox_changes_fixture.h"

namespace sv::e2e {

class AdminTest : public SandboxChangesTest {
 protected:
  // Signs ops in too, once the server runs.
  void signInBoth();
  // An access token of login from /_dev/login.
  std::string signIn(const std::string& login);

  // send() as demo, or as ops.
  // The answer's body with its keys in the order sent, to check that order.
  static nlohmann::ordered_json ordered(const Answer& a);
  Answer asDemo(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& key = "");
  Answer asOps(const std::string& method, const std::string& path, const std::string& body = "");

  // A POST to /_dev/ that must answer 2xx; its body parsed.
  json devPost(const std::string& path, const json& body);

  // The admin view of one sandbox, found by ID in the admin list.
  json adminMachine(const std::string& id);
  // The drain record of host.
  json drain(const std::string& host);

  std::string opsToken_;
  std::string demoToken_;
};

}  // namespace sv::e2e
