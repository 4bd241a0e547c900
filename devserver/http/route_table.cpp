// Every endpoint, in the order the README lists them. To find a path's handler, find its row
// here: the handler is declared in the domain folder's handlers.h and defined in the routes
// file of that folder named in the comment above the rows.
#include "devserver/http/route_table.h"

#include "devserver/machines/handlers.h"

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

      // ---- hosts/

      // ---- snapshots/

      // ---- files/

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
