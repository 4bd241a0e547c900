// Each file of endpoints registers its routes with one function, called once by Server.
#pragma once

namespace devserver {

class Server;

// /_dev/: fault injection and the request log, for tests.
void addDevRoutes(Server& s);
// /v1/me, token refresh, logout; /_dev/login, /_dev/users, /_dev/stats.
void addAccountRoutes(Server& s);
// Browser and device sign-in; /_dev/browser and /_dev/device choose how they end.
void addSignInRoutes(Server& s);
// /v1/keys.
void addApiKeyRoutes(Server& s);
// /v1/invites/redeem and /v1/admin/invites.
void addInviteRoutes(Server& s);

// /v1/templates.
void addTemplateRoutes(Server& s);

// /v1/machines, and /_dev/machines to set sandboxes up.
void addMachineRoutes(Server& s);

// /v1/snapshots, and /_dev/snapshots to set snapshots up.
void addSnapshotRoutes(Server& s);

}  // namespace devserver
