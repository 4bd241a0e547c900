// The handlers of the access domain's routes (SSH, commands, public ports, vesk), listed in
// the routing table (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /v1/machines/{id}/connection-info
Reply getConnectionInfo(Call& c);
// POST /v1/machines/{id}/connections
Reply createConnection(Call& c);
// POST /v1/machines/{id}/ssh-tokens
Reply createSshToken(Call& c);
// GET /v1/machines/{id}/ssh-tokens
Reply listSshTokens(Call& c);
// DELETE /v1/machines/{id}/ssh-tokens
Reply revokeSshTokens(Call& c);
// DELETE /v1/machines/{id}/ssh-tokens/{tokenId}
Reply revokeSshToken(Call& c);

// POST /v1/machines/{id}/exec
Reply execCommand(Call& c);

// POST /v1/machines/{id}/ports
Reply publishPort(Call& c);
// GET /v1/machines/{id}/ports
Reply listSandboxPorts(Call& c);
// GET /v1/ports
Reply listPorts(Call& c);
// DELETE /v1/machines/{id}/ports/{port}
Reply unpublishPort(Call& c);
// POST /v1/machines/{id}/port-agent
Reply installPortAgent(Call& c);
// ANY /p/{pp_id}/REST
Reply forwardPublicPort(Call& c);
// GET /_dev/ports
Reply devPorts(Call& c);

// POST /v1/machines/{id}/vesk-connections
Reply createVeskConnection(Call& c);
// POST /vesk/connect
Reply admitVeskConnection(Call& c);

}  // namespace devserver
