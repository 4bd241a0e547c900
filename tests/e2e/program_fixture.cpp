/*
 * Runs the real program in a controlled environment and uses the devserver's /_dev/ endpoints to
 * add sandboxes and count requests. startWith() has to come first: it signs the program in under
 * state_, where env() then points every later run. Failures are recorded without ending the test,
 * and the caller gets an empty result, an empty ID or -1.
 */
#include "tests/e2e/program_fixture.h"

#include <gtest/gtest.h>

namespace sv::e2e {

using namespace std::chrono_literals;

void ProgramE2E::startWith(std::vector<std::string> args) {
  args.insert(args.begin(), {"--op-queued", "20ms", "--op-step", "40ms"});
  // The restart comes before the sign-in because the program must be signed in to the new server.
  restart(args);
  signInProgram(state_.path());
}

std::vector<std::string> ProgramE2E::env(const std::string& path) const {
  return {"XDG_CONFIG_HOME=" + state_.path(), "HOME=" + home_.path(), "PATH=" + path,
          "SKELVANE_NO_TELEMETRY=1", "TZ=UTC", "LANG=C.UTF-8", "TERM=xterm"};
}

CommandResult ProgramE2E::run(std::vector<std::string> args, std::optional<std::string> input,
                              const std::string& path) {
  args.insert(args.begin(), kSkelvaneBin);
  auto r = runCommand({args, env(path), std::move(input), 60s});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : CommandResult{};
}

CommandResult ProgramE2E::tool(std::vector<std::string> argv) {
  auto r = runCommand({argv, env(), std::nullopt, 60s});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : CommandResult{};
}

std::string ProgramE2E::addMachine(const std::string& name, const std::string& state) {
  auto res = post("/_dev/machines", json{{"name", name}, {"state", state}}.dump());
  EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
  return res ? json::parse(res->body)["id"].get<std::string>() : "";
}

int ProgramE2E::requests(const std::string& method, const std::string& path) {
  auto res = get("/_dev/requests");
  EXPECT_TRUE(res && res->status == 200);
  if (!res) return -1;
  const json log = json::parse(res->body);
  int n = 0;
  for (const auto& r : log["requests"]) {
    const std::string p = r["path"];
    // The conditional binds loosest, so the method and path comparison is its second branch;
    // either way a bool adds 0 or 1. With an empty method, /v1/machines counts and /_dev/requests
    // does not.
    n += method.empty() ? p.starts_with("/v1/") : r["method"] == method && p == path;
  }
  return n;
}

}  // namespace sv::e2e
