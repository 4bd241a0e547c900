// Every endpoint, in the order the README lists them. To find a path's handler, find its row
// here: the handler is declared in the domain folder's handlers.h and defined in the routes
// file of that folder named in the comment above the rows.
#include "devserver/http/route_table.h"

#include "devserver/files/handlers.h"
#include "devserver/machines/handlers.h"
#include "devserver/snapshots/handlers.h"

namespace devserver {

const std::vector<Route>& routeTable() {
  using enum Method;
  using enum Access;
  constexpr bool keyed = true, unkeyed = false;
  constexpr size_t body = kBodyLimit;
  static const std::vector<Route> rows = {
      // ---- accounts/

      // ---- machines/template_routes.cpp, usage_routes.cpp
      {Get, "/v1/templates", User, "machines:read", unkeyed, body, listTemplates},
      {Get, "/v1/usage", User, "machines:read", unkeyed, body, getUsage},

      // ---- machines/routes.cpp, change_routes.cpp, operation_routes.cpp
      {Get, "/v1/machines", User, "machines:read", unkeyed, body, listMachines},
      {Get, "/v1/machines/([^/]+)", User, "machines:read", unkeyed, body, getMachine},
      {Post, "/v1/machines", User, "machines:write", keyed, body, createMachine},
      {Post, "/v1/machines/([^/]+)/start", User, "machines:write", keyed, body, startMachine},
      {Post, "/v1/machines/([^/]+)/stop", User, "machines:write", keyed, body, stopMachine},
      {Post, "/v1/machines/([^/]+)/suspend", User, "machines:write", keyed, body, suspendMachine},
      {Post, "/v1/machines/([^/]+)/resume", User, "machines:write", keyed, body, resumeMachine},
      {Delete, "/v1/machines/([^/]+)", User, "machines:delete", keyed, body, deleteMachine},
      {Patch, "/v1/machines/([^/]+)", User, "machines:write", keyed, body, updateMachine},
      {Post, "/v1/machines/([^/]+)/wake", User, "machines:write", unkeyed, body, wakeMachine},
      {Get, "/v1/operations/([^/]+)", User, "machines:read", unkeyed, body, getOperation},
      {Post, "/_dev/machines", Control, "", unkeyed, body, addDevMachine},
      {Post, "/_dev/timing", Control, "", unkeyed, body, setTiming},
      {Post, "/_dev/operations/fail", Control, "", unkeyed, body, failOperations},
      {Get, "/_dev/operations", Control, "", unkeyed, body, listDevOperations},

      // ---- hosts/

      // ---- snapshots/routes.cpp
      {Get, "/v1/snapshots", User, "images:read", unkeyed, body, listSnapshots},
      // Out of the README's order: a 405's Allow header lists DELETE before GET, as it always has.
      {Delete, "/v1/snapshots/([^/]+)", User, "images:delete", keyed, body, deleteSnapshot},
      {Get, "/v1/snapshots/([^/]+)", User, "images:read", unkeyed, body, getSnapshot},
      {Post, "/v1/machines/([^/]+)/snapshots", User, "images:write", keyed, body, takeSnapshot},
      {Post, "/_dev/snapshots", Control, "", unkeyed, body, addDevSnapshot},

      // ---- files/routes.cpp
      {Get, "/v1/machines/([^/]+)/files", User, "machines:read", unkeyed, body, browseMachineFiles},
      {Get, "/v1/snapshots/([^/]+)/files", User, "machines:read", unkeyed, body,
       browseSnapshotFiles},

      // ---- access/

      // ---- vault/

      // ---- admin/

      // ---- standins/

      // ---- testing/
  };
  (void)keyed;
  return rows;
}

}  // namespace devserver
