#include <algorithm>

#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvaneapi {
namespace {

// Paging gives up after this many pages, so a service that never ends its cursor chain
// cannot keep the caller looping.
constexpr int kMaxListPages = 10000;

// The sandbox changes that answer with an operation all go through here.
template <class Req>
sv::Result<Operation> mutate(const Client& c, const sv::Context& ctx, std::string_view method,
                             const std::string& path, const std::string& key, const Req* body) {
  if (key.empty()) return missingKeyError();
  Operation op;
  if (sv::Error e = c.doJSON(ctx, method, path, body, true, key, &op)) return e;
  return op;
}

constexpr const EmptyObject* kNoBody = nullptr;
constexpr EmptyObject kEmptyObject;

}  // namespace

bool Template::HasCapability(std::string_view word) const {
  return std::find(Capabilities.begin(), Capabilities.end(), word) != Capabilities.end();
}

sv::Result<std::vector<Template>> Client::Templates(const sv::Context& ctx) const {
  TemplateList out;
  if (sv::Error e = doJSON(ctx, "GET", "/v1/templates", nullptr, true, "", &out)) return e;
  return std::move(out.Templates).value_or(std::vector<Template>{});
}

sv::Result<MachineList> Client::ListMachines(const sv::Context& ctx, const std::string& cursor,
                                             int64_t limit) const {
  return ListMachinesWith(ctx, ListMachinesOptions{cursor, limit, {}});
}

sv::Result<MachineList> Client::ListMachinesWith(const sv::Context& ctx,
                                                 const ListMachinesOptions& opts) const {
  std::map<std::string, std::vector<std::string>> q;
  if (!opts.Cursor.empty()) q["cursor"].push_back(opts.Cursor);
  if (opts.Limit > 0) q["limit"].push_back(std::to_string(opts.Limit));
  for (const auto& [k, v] : opts.Metadata) q["metadata"].push_back(k + ":" + v);
  std::string path = "/v1/machines";
  // Appended in two steps: "?" + temporary trips a false -Wrestrict in GCC 12's release build.
  if (!q.empty()) {
    path += '?';
    path += sv::encodeValues(q);
  }
  MachineList out;
  if (sv::Error e = doJSON(ctx, "GET", path, nullptr, true, "", &out)) return e;
  return out;
}

sv::Result<std::vector<Machine>> Client::ListAllMachines(const sv::Context& ctx) const {
  return ListAllMachinesWith(ctx, {});
}

sv::Result<std::vector<Machine>> Client::ListAllMachinesWith(
    const sv::Context& ctx, const std::map<std::string, std::string>& metadata) const {
  std::vector<Machine> all;
  std::string cursor;
  for (int page = 0; page < kMaxListPages; ++page) {
    auto got = ListMachinesWith(ctx, ListMachinesOptions{cursor, 0, metadata});
    if (!got) return got.error();
    if (got->Machines) {
      all.insert(all.end(), std::make_move_iterator(got->Machines->begin()),
                 std::make_move_iterator(got->Machines->end()));
    }
    // A cursor handed back unchanged would only fetch the same page again.
    const std::string next = got->NextCursor.value_or("");
    if (next.empty() || next == cursor) return all;
    cursor = next;
  }
  return sv::Error::make("skelvaneapi: machine list did not terminate");
}

sv::Result<Operation> Client::CreateMachine(const sv::Context& ctx, const std::string& key,
                                            const CreateMachineRequest& req) const {
  return mutate(*this, ctx, "POST", "/v1/machines", key, &req);
}

sv::Result<Machine> Client::GetMachine(const sv::Context& ctx, const std::string& id) const {
  Machine out;
  if (sv::Error e = doJSON(ctx, "GET", mpath(id), nullptr, true, "", &out)) return e;
  return out;
}

sv::Result<Operation> Client::StartMachine(const sv::Context& ctx, const std::string& key,
                                           const std::string& id,
                                           const StartMachineRequest& req) const {
  return mutate(*this, ctx, "POST", mpath(id, "/start"), key, &req);
}

sv::Result<Operation> Client::StopMachine(const sv::Context& ctx, const std::string& key,
                                          const std::string& id,
                                          const StopMachineRequest& req) const {
  return mutate(*this, ctx, "POST", mpath(id, "/stop"), key, &req);
}

sv::Result<Operation> Client::SuspendMachine(const sv::Context& ctx, const std::string& key,
                                             const std::string& id) const {
  return mutate(*this, ctx, "POST", mpath(id, "/suspend"), key, &kEmptyObject);
}

sv::Result<Operation> Client::ResumeMachine(const sv::Context& ctx, const std::string& key,
                                            const std::string& id) const {
  return ResumeMachineWith(ctx, key, id, ResumeMachineRequest{});
}

sv::Result<Operation> Client::ResumeMachineWith(const sv::Context& ctx, const std::string& key,
                                                const std::string& id,
                                                const ResumeMachineRequest& req) const {
  return mutate(*this, ctx, "POST", mpath(id, "/resume"), key, &req);
}

sv::Result<Operation> Client::DeleteMachine(const sv::Context& ctx, const std::string& key,
                                            const std::string& id) const {
  return mutate(*this, ctx, "DELETE", mpath(id), key, kNoBody);
}

sv::Result<Machine> Client::SetMachineTimeout(const sv::Context& ctx, const std::string& key,
                                              const std::string& id, int64_t seconds) const {
  UpdateMachineRequest req;
  req.TimeoutSeconds = seconds;
  return UpdateMachine(ctx, key, id, req);
}

sv::Result<Machine> Client::UpdateMachine(const sv::Context& ctx, const std::string& key,
                                          const std::string& id,
                                          const UpdateMachineRequest& req) const {
  if (key.empty()) return missingKeyError();
  Machine out;
  if (sv::Error e = doJSON(ctx, "PATCH", mpath(id), &req, true, key, &out)) return e;
  return out;
}

sv::Result<skelvaneapi::Usage> Client::Usage(const sv::Context& ctx) const {
  skelvaneapi::Usage out;
  if (sv::Error e = doJSON(ctx, "GET", "/v1/usage", nullptr, true, "", &out)) return e;
  return out;
}

sv::Result<Machine> Client::WakeMachine(const sv::Context& ctx, const std::string& id) const {
  Machine out;
  if (sv::Error e = doJSON(ctx, "POST", mpath(id, "/wake"), &kEmptyObject, true, "", &out)) {
    return e;
  }
  return out;
}

}  // namespace skelvaneapi
