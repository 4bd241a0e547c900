#include "devserver/machines/lookup.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "devserver/core/store.h"
#include "devserver/http/errors.h"

namespace devserver {

const MachineRecord* findSandbox(State& st, int64_t userId, const httplib::Request& req,
                                 httplib::Response& res) {
  const MachineRecord* m = st.sandboxes[userId].machines.find(req.matches[1].str());
  if (!m) writeStatusError(res, 404, "no such sandbox");
  return m;
}

const MachineRecord* runningSandbox(State& st, int64_t userId, const httplib::Request& req,
                                    httplib::Response& res, std::string_view what) {
  const MachineRecord* m = findSandbox(st, userId, req, res);
  if (m && m->state != "running") {
    writeCodeError(res, 409, "machine_not_running",
                   fmt::format("sandbox {} is {}; start it before {}", m->name, m->state, what));
    return nullptr;
  }
  return m;
}

sv::Error ensureFiles(const MachineRecord& m, const SandboxFiles& files) {
  auto dir = files.machineDir(m.id);
  if (!dir) return dir.error();
  std::error_code ec;
  if (std::filesystem::exists(*dir, ec)) return {};
  return files.createMachine(m);
}

}  // namespace devserver
