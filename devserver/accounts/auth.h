// Who is calling: the credential of a /v1/ request, checked once for every endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/core/clock.h"
#include "devserver/http/exchange.h"

namespace devserver {

struct Principal {
  int64_t userId = 0;
  std::string login;
  bool admin = false;
  bool activated = false;
  // Set when an API key made the call, empty for a signed-in session.
  std::string apiKeyId;
  // The access token of a session, empty for an API key.
  std::string accessToken;

  bool viaApiKey() const { return !apiKeyId.empty(); }
};

struct State;

// The caller of req, or the refusal: an access token after "Bearer " in Authorization, or an
// API key in X-API-Key. A missing, unknown, expired or revoked credential is a 401, and an API
// key without requiredScope (when given) a 403 "insufficient_scope"; sessions hold every scope.
// Call it in the section that makes the change, so a credential revoked meanwhile counts.
Outcome<Principal> resolveCaller(State& st, TimePoint now, const Request& req,
                                 std::string_view requiredScope);
// An admin, signed in: an API key is refused with 403 permission_denied (operators act in
// person, so a leaked key cannot run the service), as is anyone who is not an admin.
Outcome<Principal> resolveAdmin(State& st, TimePoint now, const Request& req);


}  // namespace devserver
