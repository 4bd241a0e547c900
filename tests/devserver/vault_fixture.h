// What the tests of the devserver's vault share: requests to it as demo or with an API key,
// the home a sandbox's files go to, and the variables its commands see.
#pragma once

#include <filesystem>
#include <string>

#include "tests/devserver/reach_fixture.h"

namespace sv::e2e {

class VaultTest : public SandboxReachTest {
 protected:
  // PUT /v1/vault/NAME (name as it goes in the path) with body.
  Answer put(const std::string& name, const json& body);
  // An API key of demo with these scopes.
  std::string apiKey(const json& scopes);
  // One request with the API key instead of demo's sign-in.
  Answer sendWithKey(const std::string& key, const std::string& method, const std::string& path,
                     const std::string& body = "");
  // POST /v1/machines/REF/vault; fails the test unless it answers 200.
  json push(const std::string& ref);
  // The home directory of sandbox id, for the guest user.
  std::filesystem::path homeOf(const std::string& id, const std::string& guest = "demo") const;
  // What printenv NAME says in the sandbox, through the exec endpoint; nothing when it is not
  // set there.
  std::optional<std::string> envOf(const std::string& ref, const std::string& name);
  // Runs a change (start, stop, suspend, resume) of sandbox ref to its end.
  void change(const std::string& ref, const std::string& verb);
  // The account the vault must have given its files to.
  uid_t sandboxUid() const;
};

}  // namespace sv::e2e
