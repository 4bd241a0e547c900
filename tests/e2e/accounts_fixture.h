// A devserver per test and the account calls tests make to it over HTTP.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/devserver_process.h"

namespace sv::e2e {

using nlohmann::json;

// An answer with its body parsed (null when it is not JSON).
struct JsonAnswer {
  int status = 0;
  std::string body;
  json parsed;
};

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { restart({}); }

  // Replaces the server with one started with these options.
  void restart(const std::vector<std::string>& args);
  // Starts a server: a process here; the devserver's own tests run it in their process.
  virtual Result<std::unique_ptr<RunningDevserver>> startDevserver(const DevserverOptions& opts);

  httplib::Client client() const;
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {});
  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {});
  httplib::Result del(const std::string& path, const httplib::Headers& headers = {});

  // A POST to /_dev/ that must succeed.
  void devPost(const std::string& path, const std::string& body);
  // Tokens from /_dev/login; the demo user when login is empty.
  json signIn(const std::string& login = "");
  // Signs the real program in: credentials for this server under configHome/skelvane.
  json signInProgram(const std::string& configHome, const std::string& login = "");
  JsonAnswer refresh(const json& refreshToken);
  json stats();

  static httplib::Headers bearer(const json& tokens);

  std::unique_ptr<RunningDevserver> server_;
};

// Checks the status and code of an error answer, and the error object's agreement with the
// X-Request-Id header.
void expectError(const httplib::Result& res, int status, const std::string& code);

}  // namespace sv::e2e
