// Each file of endpoints registers its routes with one function, called once by Server.
#pragma once

namespace devserver {

class Server;

// /v1/machines, and /_dev/machines to set sandboxes up.
void addMachineRoutes(Server& s);

// /v1/snapshots, snapshots taken of sandboxes, and /_dev/snapshots to set snapshots up.
void addSnapshotRoutes(Server& s);

// /v1/operations, and /_dev/timing, /_dev/operations to steer and count them.
void addOperationRoutes(Server& s);

// Creating, starting, stopping, pausing, resuming, deleting, changing and waking sandboxes.
void addMachineChangeRoutes(Server& s);

// Connection info, SSH certificates and SSH tokens of sandboxes.
void addAccessRoutes(Server& s);

// Running commands in sandboxes.
void addExecRoutes(Server& s);

// Browsing the files of sandboxes and snapshots.
void addFileRoutes(Server& s);

// Public ports, the port agent, /p/ where published ports answer, and /_dev/ports.
void addPortRoutes(Server& s);

// Vesk runtime connections and the endpoint that admits them.
void addVeskRoutes(Server& s);

// The vault's items, and what sandboxes get of them.
void addVaultRoutes(Server& s);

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
