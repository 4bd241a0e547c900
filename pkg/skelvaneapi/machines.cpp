/*
 * Sends the template, sandbox and usage calls of Client. Each call builds a Request with its
 * method and path, then goes through call when there is no body or send when there is one, and
 * gets a decoded record or an error back. Calls that take a key pass it on as the request's
 * idempotency key, and most of those answer with an Operation rather than the changed sandbox.
 * ListAllMachinesWith is built on the single-page call and follows its cursors until the list
 * ends.
 */
#include <algorithm>

#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// Paging gives up after this many pages, so a service that never ends its cursor chain
// cannot keep the caller looping.
constexpr int kMaxListPages = 10000;

// The sandbox changes that answer with an operation.
Request change(std::string path, const std::string& key) {
  // The body is still empty here; send fills it in from the record it is given.
  return {.method = "POST", .path = std::move(path), .idempotencyKey = key};
}

}  // namespace

bool Template::HasCapability(std::string_view word) const {
  // The whole word must match, including case; with no capabilities the answer is false.
  return std::find(Capabilities.begin(), Capabilities.end(), word) != Capabilities.end();
}

sv::Result<std::vector<Template>> Client::Templates(const sv::Context& ctx) const {
  // The list is optional in TemplateList, so a null from the service comes back as an empty
  // vector.
  return member(call<TemplateList>(ctx, {.method = "GET", .path = "/v1/templates"}),
                &TemplateList::Templates);
}

sv::Result<MachineList> Client::ListMachines(const sv::Context& ctx, const std::string& cursor,
                                             int64_t limit) const {
  return ListMachinesWith(ctx, ListMachinesOptions{cursor, limit, {}});
}

sv::Result<MachineList> Client::ListMachinesWith(const sv::Context& ctx,
                                                 const ListMachinesOptions& opts) const {
  // Each name maps to a list because "metadata" can have several values, while cursor and limit
  // have at most one.
  std::map<std::string, std::vector<std::string>> q;
  if (!opts.Cursor.empty()) q["cursor"].push_back(opts.Cursor);
  if (opts.Limit > 0) q["limit"].push_back(std::to_string(opts.Limit));
  // Labels env=dev and team=a become two values under the one name "metadata": "env:dev" and
  // "team:a".
  for (const auto& [k, v] : opts.Metadata) q["metadata"].push_back(k + ":" + v);
  std::string path = "/v1/machines";
  // Appended in two steps: "?" + temporary trips a false -Wrestrict in GCC 12's release build.
  if (!q.empty()) {
    path += '?';
    path += sv::encodeValues(q);
  }
  return call<MachineList>(ctx, {.method = "GET", .path = path});
}

sv::Result<std::vector<Machine>> Client::ListAllMachines(const sv::Context& ctx) const {
  return ListAllMachinesWith(ctx, {});
}

sv::Result<std::vector<Machine>> Client::ListAllMachinesWith(
    const sv::Context& ctx, const std::map<std::string, std::string>& metadata) const {
  std::vector<Machine> all;
  std::string cursor;
  for (int page = 0; page < kMaxListPages; ++page) {
    // Limit 0 stays out of the query, which leaves the page size to the service. The metadata
    // filter is sent again with each page, since the cursor is not assumed to carry it.
    auto got = ListMachinesWith(ctx, ListMachinesOptions{cursor, 0, metadata});
    // One failed page drops the machines gathered so far, so a caller never takes a partial list
    // for the full one.
    if (!got) return got.error();
    if (got->Machines) {
      all.insert(all.end(), std::make_move_iterator(got->Machines->begin()),
                 std::make_move_iterator(got->Machines->end()));
    }
    // A cursor handed back unchanged would only fetch the same page again.
    const std::string next = got->NextCursor.value_or("");
    // Only the cursor just used is compared. A longer loop such as a, b, a, b passes this test and
    // is ended by the page limit instead.
    if (next.empty() || next == cursor) return all;
    cursor = next;
  }
  // Reached only when the last permitted page still named a new cursor; the gathered machines are
  // not returned.
  return sv::Error::make("skelvaneapi: machine list did not terminate");
}

sv::Result<Operation> Client::CreateMachine(const sv::Context& ctx, const std::string& key,
                                            const CreateMachineRequest& req) const {
  return send<Operation>(ctx, change("/v1/machines", key), req);
}

sv::Result<Machine> Client::GetMachine(const sv::Context& ctx, const std::string& id) const {
  return call<Machine>(ctx, {.method = "GET", .path = mpath(id)});
}

sv::Result<Operation> Client::StartMachine(const sv::Context& ctx, const std::string& key,
                                           const std::string& id,
                                           const StartMachineRequest& req) const {
  return send<Operation>(ctx, change(mpath(id, "/start"), key), req);
}

sv::Result<Operation> Client::StopMachine(const sv::Context& ctx, const std::string& key,
                                          const std::string& id,
                                          const StopMachineRequest& req) const {
  return send<Operation>(ctx, change(mpath(id, "/stop"), key), req);
}

sv::Result<Operation> Client::SuspendMachine(const sv::Context& ctx, const std::string& key,
                                             const std::string& id) const {
  return send<Operation>(ctx, change(mpath(id, "/suspend"), key), EmptyObject{});
}

sv::Result<Operation> Client::ResumeMachine(const sv::Context& ctx, const std::string& key,
                                            const std::string& id) const {
  return ResumeMachineWith(ctx, key, id, ResumeMachineRequest{});
}

sv::Result<Operation> Client::ResumeMachineWith(const sv::Context& ctx, const std::string& key,
                                                const std::string& id,
                                                const ResumeMachineRequest& req) const {
  return send<Operation>(ctx, change(mpath(id, "/resume"), key), req);
}

sv::Result<Operation> Client::DeleteMachine(const sv::Context& ctx, const std::string& key,
                                            const std::string& id) const {
  // Uses call and not send, as this DELETE has no body; the key still goes with it.
  return call<Operation>(ctx, {.method = "DELETE", .path = mpath(id), .idempotencyKey = key});
}

sv::Result<Machine> Client::SetMachineTimeout(const sv::Context& ctx, const std::string& key,
                                              const std::string& id, int64_t seconds) const {
  UpdateMachineRequest req;
  // Even 0 counts as given once assigned, and it clears the timeout. The other fields keep their
  // defaults and so change nothing.
  req.TimeoutSeconds = seconds;
  return UpdateMachine(ctx, key, id, req);
}

sv::Result<Machine> Client::UpdateMachine(const sv::Context& ctx, const std::string& key,
                                          const std::string& id,
                                          const UpdateMachineRequest& req) const {
  return send<Machine>(ctx, {.method = "PATCH", .path = mpath(id), .idempotencyKey = key}, req);
}

sv::Result<skelvaneapi::Usage> Client::Usage(const sv::Context& ctx) const {
  // Inside Client the plain name Usage finds this method, so the record type has to be qualified.
  return call<skelvaneapi::Usage>(ctx, {.method = "GET", .path = "/v1/usage"});
}

sv::Result<Machine> Client::WakeMachine(const sv::Context& ctx, const std::string& id) const {
  // Unlike start and resume, this takes no idempotency key and answers with the sandbox itself,
  // not an operation to wait for.
  return send<Machine>(ctx, {.method = "POST", .path = mpath(id, "/wake")}, EmptyObject{});
}

}  // namespace skelvaneapi
