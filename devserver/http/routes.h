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

// /v1/machines, and /_dev/machines to set sandboxes up.
void addMachineRoutes(Server& s);

// /v1/snapshots, snapshots taken of sandboxes, and /_dev/snapshots to set snapshots up.
void addSnapshotRoutes(Server& s);

// /v1/operations, and /_dev/timing, /_dev/operations to steer and count them.
void addOperationRoutes(Server& s);

// Creating, starting, stopping, pausing, resuming, deleting, changing and waking sandboxes.
void addMachineChangeRoutes(Server& s);

// Browsing the files of sandboxes and snapshots.
void addFileRoutes(Server& s);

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
