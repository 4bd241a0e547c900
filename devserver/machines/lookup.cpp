/*
 * Resolves the sandbox that a request's path names among one user's own, turning a miss or an
 * unsuitable state into a ready refusal.
 */
#include "devserver/machines/lookup.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "devserver/core/store.h"
#include "devserver/http/errors.h"

namespace devserver {

Outcome<const MachineRecord*> findSandbox(const State& st, int64_t userId, const Request& req) {
  const MachineRecord* m = st.sandboxesOf(userId).machines.find(req.matches.at(1));
  if (!m) return refuse(statusError(404, "no such sandbox"));
  return m;
}

Outcome<MachineRecord*> findSandboxToChange(State& st, int64_t userId, const Request& req) {
  auto m = findSandbox(st, userId, req);
  if (!m) return refuse(std::move(m.error()));
  // Reached only after the const lookup succeeded, so a miss returns before indexing by user could
  // add an entry.
  return st.sandboxes[userId].machines.byId((*m)->id);
}

Outcome<const MachineRecord*> runningSandbox(const State& st, int64_t userId, const Request& req,
                                             std::string_view what) {
  auto m = findSandbox(st, userId, req);
  // A refusal from findSandbox skips this test and is passed on unchanged below.
  if (m && (*m)->state != "running")
    return refuse(codeError(
        409, "machine_not_running",
        fmt::format("sandbox {} is {}; start it before {}", (*m)->name, (*m)->state, what)));
  return m;
}

sv::Error ensureFiles(const MachineRecord& m, const SandboxFiles& files) {
  auto dir = files.machineDir(m.id);
  if (!dir) return dir.error();
  std::error_code ec;
  // The directory's existence alone counts, even if it is empty. An error while checking reads as
  // absent, so creation is tried.
  if (std::filesystem::exists(*dir, ec)) return {};
  return files.createMachine(m);
}

}  // namespace devserver
