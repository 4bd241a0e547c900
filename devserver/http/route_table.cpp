// Every endpoint, in the order the README lists them. To find a path's handler, find its row
// here: the handler is declared in the domain folder's handlers.h and defined in the routes
// file of that folder named in the comment above the rows.
#include "devserver/http/route_table.h"

#include "devserver/admin/handlers.h"
#include "devserver/hosts/handlers.h"
#include "devserver/machines/handlers.h"
#include "devserver/snapshots/storage_handlers.h"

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

      // ---- machines/

      // ---- hosts/routes.cpp
      {Get, "/v1/admin/hosts", Admin, "", unkeyed, body, listAdminHosts},
      {Patch, "/v1/admin/hosts/.+", Admin, "", unkeyed, body, updateAdminHost},
      {Post, "/v1/admin/hosts/.+/drain", Admin, "", unkeyed, body, startHostDrain},
      {Get, "/v1/admin/hosts/.+/drain", Admin, "", unkeyed, body, getHostDrain},
      {Post, "/_dev/hosts", Control, "", unkeyed, body, setDevHost},
      {Post, "/_dev/drains/fail", Control, "", unkeyed, body, failDevDrains},

      // ---- snapshots/

      // ---- snapshots/storage_routes.cpp
      {Get, "/v1/admin/storage", Admin, "", unkeyed, body, getAdminStorage},
      {Post, "/_dev/storage/jobs", Control, "", unkeyed, body, runStorageJob},

      // ---- files/

      // ---- access/

      // ---- vault/

      // ---- admin/users.cpp, machines.cpp, operations.cpp, connections.cpp
      {Get, "/v1/admin/users", Admin, "", unkeyed, body, listAdminUsers},
      {Patch, "/v1/admin/users/([^/]+)", Admin, "", unkeyed, body, updateAdminUser},
      {Post, "/v1/admin/users/([^/]+)/(disable|enable)", Admin, "", unkeyed, body,
       setAdminUserDisabled},
      {Delete, "/v1/admin/users/([^/]+)", Admin, "", unkeyed, body, deleteAdminUser},
      {Get, "/v1/admin/machines", Admin, "", unkeyed, body, listAdminMachines},
      {Get, "/v1/admin/machines/.+", Admin, "", unkeyed, body, getAdminMachine},
      {Post, "/v1/admin/machines/.+/stop", Admin, "", unkeyed, body, stopAdminMachine},
      {Post, "/v1/admin/machines/.+/suspend", Admin, "", unkeyed, body, suspendAdminMachine},
      {Delete, "/v1/admin/machines/.+", Admin, "", unkeyed, body, deleteAdminMachine},
      {Post, "/v1/admin/machines/.+/move", Admin, "", unkeyed, body, moveAdminMachine},
      {Post, "/v1/admin/snapshots/.+/(move|copy)", Admin, "", unkeyed, body, moveAdminSnapshot},
      {Get, "/v1/admin/operations", Admin, "", unkeyed, body, listAdminOperations},
      {Get, "/v1/admin/connections", Admin, "", unkeyed, body, listAdminConnections},
      {Delete, "/v1/admin/connections/.+", Admin, "", unkeyed, body, closeAdminConnection},
      {Post, "/_dev/operations/stuck", Control, "", unkeyed, body, stickOperations},

      // ---- standins/

      // ---- testing/
  };
  (void)keyed;
  return rows;
}

}  // namespace devserver
