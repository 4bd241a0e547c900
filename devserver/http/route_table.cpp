// Every endpoint, in the order the README lists them. To find a path's handler, find its row
// here: the handler is declared in the domain folder's handlers.h and defined in the routes
// file of that folder named in the comment above the rows.
#include "devserver/http/route_table.h"

#include "devserver/access/handlers.h"
#include "devserver/accounts/handlers.h"
#include "devserver/admin/handlers.h"
#include "devserver/files/handlers.h"
#include "devserver/hosts/handlers.h"
#include "devserver/machines/handlers.h"
#include "devserver/snapshots/handlers.h"
#include "devserver/snapshots/storage_handlers.h"
#include "devserver/standins/handlers.h"
#include "devserver/testing/handlers.h"
#include "devserver/vault/handlers.h"

namespace devserver {

// Each row fills Route's fields by position: method, pattern, access, scope, keyed, body limit,
// handler. A scope appears only on User rows, where it is what an API key must hold; the Public,
// Admin and Control rows leave it empty. User rows for the account itself, such as /v1/me and
// /v1/keys, also leave it empty, so the row names no scope for an API key to hold. Control is used
// for the /_dev/ paths and for nothing else, which matters because that access also turns off
// logging and faults: a client-facing endpoint marked Control would vanish from the request log
// that tests read.
const std::vector<Route>& routeTable() {
  using enum Method;
  using enum Access;
  // Names for the bool column, so a row reads without counting fields. The keyed rows are all User
  // rows, and cover machine changes, taking and deleting snapshots, and creating connections. Not
  // every write is keyed: waking a machine needs machines:write yet takes no key. Turning a row
  // keyed changes the interface, since a request without the Idempotency-Key header is then
  // refused. It also changes how the handler runs: the whole handler becomes one section of the
  // store, Call::with runs inside it, and slow work has to go through Call::outside to be done
  // without the lock.
  constexpr bool keyed = true, unkeyed = false;
  constexpr size_t body = kBodyLimit;
  // Patterns see the decoded path, so the choice of wildcard matters. "/v1/vault/a%2Fb" decodes to
  // "/v1/vault/a/b", which "/v1/vault/.+" matches; "([^/]+)" would not match across that slash.
  // The price of ".+" is that it also takes paths with unescaped extra segments, which pathId can
  // tell apart from the raw path. Only parentheses make groups: "/v1/admin/users/u1/disable"
  // yields "u1" and "disable", but "/v1/admin/snapshots/s1/copy" yields just "copy". For
  // "/p/ab2/x/y" the groups are "ab2" and "/x/y"; for "/p/ab2" the second is unmatched. A row has
  // one method, hence five rows for forwardPublicPort.
  static const std::vector<Route> rows = {
      // ---- accounts/signin_routes.cpp, routes.cpp, apikey_routes.cpp, invite_routes.cpp
      {Get, "/auth/cli/start", Public, "", unkeyed, body, startBrowserSignIn},
      {Post, "/v1/auth/cli/token", Public, "", unkeyed, body, exchangeSignInCode},
      {Post, "/v1/auth/device", Public, "", unkeyed, body, startDeviceSignIn},
      {Post, "/v1/auth/device/token", Public, "", unkeyed, body, pollDeviceSignIn},
      {Get, "/device", Public, "", unkeyed, body, showDevicePage},
      {Post, "/v1/auth/refresh", Public, "", unkeyed, body, refreshTokens},
      {Get, "/v1/me", User, "", unkeyed, body, getMe},
      {Post, "/v1/auth/logout", User, "", unkeyed, body, logOut},
      {Post, "/v1/keys", User, "", unkeyed, body, createApiKey},
      {Get, "/v1/keys", User, "", unkeyed, body, listApiKeys},
      {Delete, "/v1/keys/.+", User, "", unkeyed, body, revokeApiKey},
      {Post, "/v1/invites/redeem", User, "", unkeyed, body, redeemInvite},
      {Get, "/v1/admin/invites", User, "", unkeyed, body, listInvites},
      {Post, "/v1/admin/invites", User, "", unkeyed, body, createInvites},
      {Post, "/v1/admin/invites/.+/revoke", User, "", unkeyed, body, revokeInvite},
      {Delete, "/v1/admin/invites/.+", User, "", unkeyed, body, deleteInvite},
      {Post, "/_dev/login", Control, "", unkeyed, body, devLogin},
      {Post, "/_dev/sign-in-as", Control, "", unkeyed, body, devSignInAs},
      {Post, "/_dev/users", Control, "", unkeyed, body, devChangeUser},
      {Post, "/_dev/device", Control, "", unkeyed, body, devSetDeviceMode},
      {Post, "/_dev/browser", Control, "", unkeyed, body, devSetBrowserOutcome},
      {Get, "/_dev/stats", Control, "", unkeyed, body, devAccountStats},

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

      // ---- hosts/routes.cpp
      {Get, "/v1/admin/hosts", Admin, "", unkeyed, body, listAdminHosts},
      {Patch, "/v1/admin/hosts/.+", Admin, "", unkeyed, body, updateAdminHost},
      {Post, "/v1/admin/hosts/.+/drain", Admin, "", unkeyed, body, startHostDrain},
      {Get, "/v1/admin/hosts/.+/drain", Admin, "", unkeyed, body, getHostDrain},
      {Post, "/_dev/hosts", Control, "", unkeyed, body, setDevHost},
      {Post, "/_dev/drains/fail", Control, "", unkeyed, body, failDevDrains},

      // ---- snapshots/routes.cpp
      {Get, "/v1/snapshots", User, "images:read", unkeyed, body, listSnapshots},
      // Out of the README's order: a 405's Allow header lists DELETE before GET, as it always has.
      {Delete, "/v1/snapshots/([^/]+)", User, "images:delete", keyed, body, deleteSnapshot},
      {Get, "/v1/snapshots/([^/]+)", User, "images:read", unkeyed, body, getSnapshot},
      {Post, "/v1/machines/([^/]+)/snapshots", User, "images:write", keyed, body, takeSnapshot},
      {Post, "/_dev/snapshots", Control, "", unkeyed, body, addDevSnapshot},

      // ---- snapshots/storage_routes.cpp
      {Get, "/v1/admin/storage", Admin, "", unkeyed, body, getAdminStorage},
      {Post, "/_dev/storage/jobs", Control, "", unkeyed, body, runStorageJob},

      // ---- files/
      // ---- files/routes.cpp
      {Get, "/v1/machines/([^/]+)/files", User, "machines:read", unkeyed, body, browseMachineFiles},
      {Get, "/v1/snapshots/([^/]+)/files", User, "machines:read", unkeyed, body,
       browseSnapshotFiles},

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

      // ---- standins/capture_routes.cpp, feedback_routes.cpp
      {Post, "/batch/", Public, "", unkeyed, body, captureBatch},
      {Post, "/v1/feedback", Public, "", unkeyed, body, receiveFeedback},
      {Get, "/_dev/capture", Control, "", unkeyed, body, devListCaptured},
      {Delete, "/_dev/capture", Control, "", unkeyed, body, devForgetCaptured},
      {Get, "/_dev/feedback", Control, "", unkeyed, body, devListFeedback},
      {Delete, "/_dev/feedback", Control, "", unkeyed, body, devForgetFeedback},

      // ---- testing/dev_routes.cpp
      {Post, "/_dev/faults", Control, "", unkeyed, body, devAddFault},
      {Delete, "/_dev/faults", Control, "", unkeyed, body, devClearFaults},
      {Get, "/_dev/requests", Control, "", unkeyed, body, devListRequests},
      {Delete, "/_dev/requests", Control, "", unkeyed, body, devForgetRequests},
      {Get, "/_dev/clock", Control, "", unkeyed, body, devGetClock},
      {Post, "/_dev/clock", Control, "", unkeyed, body, devAdvanceClock},
  };
  (void)keyed;
  // The rows are a function-local static: built on the first call, once even if several threads
  // arrive together, and the same vector is returned from then on. Callers may therefore keep the
  // reference or pointers to rows while the program runs, and being const the table cannot change
  // under them. The scopes are views of string literals, so they stay valid too. Row order is
  // visible to clients through a 405's Allow header: /v1/vault/import matches its own POST row and
  // then the PUT, PATCH and DELETE rows of "/v1/vault/.+", so they are listed in that order.
  return rows;
}

}  // namespace devserver
