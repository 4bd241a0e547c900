/*
 * Serves the operator's view of all sandboxes, snapshots, operations and gateway connections.
 * Searches collect their filters in a Query map, which withQuery encodes onto a fixed path;
 * requests about one item get their path from apath. The call, send and roundTrip helpers then
 * carry the request, and member picks the list out of an envelope where callers need nothing else.
 */
#include <map>
#include <string>
#include <vector>

#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

using Query = std::map<std::string, std::vector<std::string>>;

// An empty text adds no key, so an unset filter is absent from the URL instead of being sent as
// "key=".
void setText(Query& q, const char* key, const std::string& v) {
  if (!v.empty()) q[key] = {v};
}

// Zero and negative numbers are skipped, so an offset of 0 is never sent.
void setCount(Query& q, const char* key, int64_t v) {
  if (v > 0) q[key] = {std::to_string(v)};
}

// path, and "?" and the form-encoded query (keys in order) when it has any key.
std::string withQuery(std::string path, const Query& q) {
  if (q.empty()) return path;
  path += '?';
  path += sv::encodeValues(q);
  return path;
}

// Only the ID is escaped; collection and suffix must be ready for a URL. apath("snapshots", "a/b",
// "/copy") gives /v1/admin/snapshots/a%2Fb/copy.
std::string apath(const char* collection, const std::string& id, const char* suffix = "") {
  return std::string("/v1/admin/") + collection + "/" + sv::pathEscape(id) + suffix;
}

// Joins with commas and none at the ends; an empty list gives an empty text, which setText then
// drops.
std::string joinStates(const std::vector<std::string>& states) {
  std::string out;
  for (size_t i = 0; i < states.size(); ++i) out += (i ? "," : "") + states[i];
  return out;
}

}  // namespace

sv::Result<std::vector<AdminMachine>> Client::ListAdminMachines(const sv::Context& ctx) const {
  return member(call<AdminMachineList>(ctx, {.method = "GET", .path = "/v1/admin/machines"}),
                &AdminMachineList::Machines);
}

sv::Result<AdminMachineList> Client::QueryAdminMachines(const sv::Context& ctx,
                                                        const AdminMachinesQuery& q) const {
  // The map sorts its keys, so the order of these calls does not matter. States running and
  // stopped with a limit of 50 end up as "?limit=50&state=running%2Cstopped".
  Query query;
  setText(query, "q", q.Q);
  setText(query, "state", joinStates(q.States));
  setText(query, "host", q.Host);
  setText(query, "template", q.Template);
  setText(query, "owner", q.Owner);
  setText(query, "sort", q.Sort);
  setText(query, "order", q.Order);
  setCount(query, "limit", q.Limit);
  setCount(query, "offset", q.Offset);
  return call<AdminMachineList>(ctx,
                                {.method = "GET", .path = withQuery("/v1/admin/machines", query)});
}

sv::Result<AdminMachineDetail> Client::GetAdminMachine(const sv::Context& ctx,
                                                       const std::string& id) const {
  return call<AdminMachineDetail>(ctx, {.method = "GET", .path = apath("machines", id)});
}

sv::Result<AdminMachineActionResult> Client::AdminStopMachine(const sv::Context& ctx,
                                                              const std::string& id) const {
  // The action has no parameters, so an EmptyObject serves as the body that send requires.
  return send<AdminMachineActionResult>(
      ctx, {.method = "POST", .path = apath("machines", id, "/stop")}, EmptyObject{});
}

sv::Result<AdminMachineActionResult> Client::AdminSuspendMachine(const sv::Context& ctx,
                                                                 const std::string& id) const {
  return send<AdminMachineActionResult>(
      ctx, {.method = "POST", .path = apath("machines", id, "/suspend")}, EmptyObject{});
}

// Answers with an Operation directly, not wrapped with a count of closed connections as stopping
// and suspending are.
sv::Result<Operation> Client::AdminDeleteMachine(const sv::Context& ctx,
                                                 const std::string& id) const {
  return call<Operation>(ctx, {.method = "DELETE", .path = apath("machines", id)});
}

sv::Result<MovePoolResult> Client::MoveMachinePool(const sv::Context& ctx, const std::string& id,
                                                   const MovePoolRequest& req) const {
  return send<MovePoolResult>(ctx, {.method = "POST", .path = apath("machines", id, "/move")}, req);
}

// copy only selects the endpoint; req goes out unchanged either way, and its Name is meant for a
// copy.
sv::Result<MovePoolResult> Client::MoveSnapshotPool(const sv::Context& ctx, const std::string& id,
                                                    bool copy, const MovePoolRequest& req) const {
  return send<MovePoolResult>(
      ctx, {.method = "POST", .path = apath("snapshots", id, copy ? "/copy" : "/move")}, req);
}

sv::Result<AdminOperationList> Client::ListAdminOperations(const sv::Context& ctx,
                                                           const AdminOperationsQuery& q) const {
  Query query;
  setText(query, "state", q.State);
  setCount(query, "limit", q.Limit);
  // Left out at 0 or less; the threshold in force comes back in the list's own StuckMinutes.
  setCount(query, "stuckMinutes", q.StuckMinutes);
  return call<AdminOperationList>(
      ctx, {.method = "GET", .path = withQuery("/v1/admin/operations", query)});
}

sv::Result<std::vector<AdminConnection>> Client::ListAdminConnections(
    const sv::Context& ctx) const {
  return member(call<AdminConnectionList>(ctx, {.method = "GET", .path = "/v1/admin/connections"}),
                &AdminConnectionList::Connections);
}

sv::Error Client::CloseAdminConnection(const sv::Context& ctx, const std::string& id) const {
  // The ID is that of an AdminConnection, not its GrantID.
  return roundTrip(ctx, {.method = "DELETE", .path = apath("connections", id)}).error();
}

}  // namespace skelvaneapi
