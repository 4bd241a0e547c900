// Each file of endpoints registers its routes with one function, called once by Server.
#pragma once

namespace devserver {

class Server;

// /_dev/: fault injection, the request log and the clock, for tests.
void addDevRoutes(Server& s);
// /v1/me, token refresh, logout; /_dev/login, /_dev/users, /_dev/stats.
void addAccountRoutes(Server& s);
// Browser and device sign-in; /_dev/browser and /_dev/device choose how they end.
void addSignInRoutes(Server& s);
// /v1/keys.
void addApiKeyRoutes(Server& s);
// /v1/invites/redeem and /v1/admin/invites.
void addInviteRoutes(Server& s);

// Connection info, SSH certificates and SSH tokens of sandboxes.
void addAccessRoutes(Server& s);

// Running commands in sandboxes.
void addExecRoutes(Server& s);

// Public ports, the port agent, /p/ where published ports answer, and /_dev/ports.
void addPortRoutes(Server& s);

// Vesk runtime connections and the endpoint that admits them.
void addVeskRoutes(Server& s);

// The vault's items, and what sandboxes get of them.
void addVaultRoutes(Server& s);

// Stand-ins for services outside skelvane's own, recording what they receive: the analytics
// capture endpoint /batch/ with /_dev/capture, and /v1/feedback with /_dev/feedback.
void addCaptureRoutes(Server& s);
void addFeedbackRoutes(Server& s);

// /v1/admin/ for operators (admins signed in, never API keys), and the /_dev/ controls of what
// they see:
// users with their quotas and pools;
void addAdminUserRoutes(Server& s);
// hosts, their drains, /_dev/hosts and /_dev/drains/fail;
void addAdminHostRoutes(Server& s);
// every user's sandboxes, and moving sandboxes and snapshots between host pools;
void addAdminMachineRoutes(Server& s);
// every user's operations, and /_dev/operations/stuck;
void addAdminOperationRoutes(Server& s);
// the SSH sessions of the devserver's sshd;
void addAdminConnectionRoutes(Server& s);
// the snapshot store, and /_dev/storage/jobs to run its jobs.
void addAdminStorageRoutes(Server& s);

}  // namespace devserver
