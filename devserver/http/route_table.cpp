// Every endpoint, in the order the README lists them. To find a path's handler, find its row
// here: the handler is declared in the domain folder's handlers.h and defined in the routes
// file of that folder named in the comment above the rows.
#include "devserver/http/route_table.h"

#include "devserver/access/handlers.h"
#include "devserver/machines/handlers.h"
#include "devserver/vault/handlers.h"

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

      // ---- access/ssh/routes.cpp, exec/routes.cpp, ports/routes.cpp, vesk/routes.cpp
      {Get, "/v1/machines/([^/]+)/connection-info", User, "machines:read", unkeyed, body,
       getConnectionInfo},
      {Post, "/v1/machines/([^/]+)/connections", User, "machines:write", keyed, body,
       createConnection},
      {Post, "/v1/machines/([^/]+)/ssh-tokens", User, "machines:write", unkeyed, body,
       createSshToken},
      {Get, "/v1/machines/([^/]+)/ssh-tokens", User, "machines:read", unkeyed, body, listSshTokens},
      {Delete, "/v1/machines/([^/]+)/ssh-tokens", User, "machines:write", unkeyed, body,
       revokeSshTokens},
      {Delete, "/v1/machines/([^/]+)/ssh-tokens/([^/]+)", User, "machines:write", unkeyed, body,
       revokeSshToken},
      {Post, "/v1/machines/([^/]+)/exec", User, "machines:write", unkeyed, kExecBodyLimit,
       execCommand},
      {Post, "/v1/machines/([^/]+)/ports", User, "machines:write", unkeyed, body, publishPort},
      {Get, "/v1/machines/([^/]+)/ports", User, "machines:read", unkeyed, body, listSandboxPorts},
      {Get, "/v1/ports", User, "machines:read", unkeyed, body, listPorts},
      {Delete, "/v1/machines/([^/]+)/ports/([^/]+)", User, "machines:write", unkeyed, body,
       unpublishPort},
      {Post, "/v1/machines/([^/]+)/port-agent", User, "machines:write", unkeyed, body,
       installPortAgent},
      {Get, "/p/([a-z2-7_]+)(/.*)?", Public, "", unkeyed, body, forwardPublicPort},
      {Post, "/p/([a-z2-7_]+)(/.*)?", Public, "", unkeyed, body, forwardPublicPort},
      {Put, "/p/([a-z2-7_]+)(/.*)?", Public, "", unkeyed, body, forwardPublicPort},
      {Patch, "/p/([a-z2-7_]+)(/.*)?", Public, "", unkeyed, body, forwardPublicPort},
      {Delete, "/p/([a-z2-7_]+)(/.*)?", Public, "", unkeyed, body, forwardPublicPort},
      {Post, "/v1/machines/([^/]+)/vesk-connections", User, "machines:write", unkeyed, body,
       createVeskConnection},
      {Post, "/vesk/connect", Public, "", unkeyed, body, admitVeskConnection},
      {Get, "/_dev/ports", Control, "", unkeyed, body, devPorts},

      // ---- vault/routes.cpp
      {Get, "/v1/vault", User, "", unkeyed, body, listVaultItems},
      // Import before the item rows: a 405 for /v1/vault/import lists the methods in row order.
      {Post, "/v1/vault/import", User, "", unkeyed, body, importVaultItems},
      {Put, "/v1/vault/.+", User, "", unkeyed, body, putVaultItem},
      {Patch, "/v1/vault/.+", User, "", unkeyed, body, changeVaultSelector},
      {Delete, "/v1/vault/.+", User, "", unkeyed, body, deleteVaultItem},
      {Get, "/v1/machines/([^/]+)/vault", User, "machines:read", unkeyed, body, getMachineVault},
      {Post, "/v1/machines/([^/]+)/vault", User, "machines:write", unkeyed, body, pushMachineVault},

      // ---- admin/

      // ---- standins/

      // ---- testing/
  };
  (void)keyed;
  return rows;
}

}  // namespace devserver
