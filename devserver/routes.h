// Each file of endpoints registers its routes with one function, called once by Server.
#pragma once

namespace devserver {

class Server;

// /_dev/: fault injection and the request log, for tests.
void addDevRoutes(Server& s);

}  // namespace devserver
