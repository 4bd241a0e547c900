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


}  // namespace devserver
