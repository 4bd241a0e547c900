// The real program, signed in as demo, against a devserver of its own with fast operations:
// running it, adding sandboxes and reading what the devserver was asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {

class ProgramE2E : public AccountsTest {
 protected:
  void SetUp() override { startWith({}); }
  // A new server with fast operations and these options, and the program signed in to it.
  void startWith(std::vector<std::string> args);

  // The program's whole environment: its state and home directories here, PATH as given.
  std::vector<std::string> env(const std::string& path = "/usr/bin:/bin") const;
  // Runs the program with these arguments (and this standard input).
  CommandResult run(std::vector<std::string> args, std::optional<std::string> input = {},
                    const std::string& path = "/usr/bin:/bin");
  // A program of the machine, with the program's environment.
  CommandResult tool(std::vector<std::string> argv);

  // Adds a sandbox of the demo user in the given state and answers its ID.
  std::string addMachine(const std::string& name, const std::string& state = "running");
  // How many requests with this method and path the devserver has had; with an empty method,
  // how many to the service's API at all.
  int requests(const std::string& method, const std::string& path = "");

  TempDir state_;
  TempDir home_;
};

}  // namespace sv::e2e
