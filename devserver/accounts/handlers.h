// The handlers of the accounts domain's routes, listed in the routing table
// (devserver/http/route_table.cpp).
#pragma once

#include "devserver/http/route.h"

namespace devserver {

// GET /auth/cli/start
Reply startBrowserSignIn(Call& c);
// POST /v1/auth/cli/token
Reply exchangeSignInCode(Call& c);
// POST /v1/auth/device
Reply startDeviceSignIn(Call& c);
// POST /v1/auth/device/token
Reply pollDeviceSignIn(Call& c);
// GET /device
Reply showDevicePage(Call& c);
// POST /v1/auth/refresh
Reply refreshTokens(Call& c);
// GET /v1/me
Reply getMe(Call& c);
// POST /v1/auth/logout
Reply logOut(Call& c);
// POST /v1/keys
Reply createApiKey(Call& c);
// GET /v1/keys
Reply listApiKeys(Call& c);
// DELETE /v1/keys/{id}
Reply revokeApiKey(Call& c);
// POST /v1/invites/redeem
Reply redeemInvite(Call& c);
// GET /v1/admin/invites
Reply listInvites(Call& c);
// POST /v1/admin/invites
Reply createInvites(Call& c);
// POST /v1/admin/invites/{id}/revoke
Reply revokeInvite(Call& c);
// DELETE /v1/admin/invites/{id}
Reply deleteInvite(Call& c);

// POST /_dev/login
Reply devLogin(Call& c);
// POST /_dev/sign-in-as
Reply devSignInAs(Call& c);
// POST /_dev/users
Reply devChangeUser(Call& c);
// POST /_dev/device
Reply devSetDeviceMode(Call& c);
// POST /_dev/browser
Reply devSetBrowserOutcome(Call& c);
// GET /_dev/stats
Reply devAccountStats(Call& c);

}  // namespace devserver
