// Each file of endpoints registers its routes with one function, called once by Server.
#pragma once

namespace devserver {

class Server;

// /_dev/: fault injection and the request log, for tests.
void addDevRoutes(Server& s);

// /v1/templates.
void addTemplateRoutes(Server& s);

// /v1/machines, and /_dev/machines to set sandboxes up.
void addMachineRoutes(Server& s);

// /v1/snapshots, and /_dev/snapshots to set snapshots up.
void addSnapshotRoutes(Server& s);

}  // namespace devserver
