// Each file of endpoints registers its routes with one function, called once by Server.
#pragma once

namespace devserver {

class Server;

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


}  // namespace devserver
