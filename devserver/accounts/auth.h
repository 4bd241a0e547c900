// Who is calling: the credential of a /v1/ request, checked once for every endpoint.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

class Server;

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

// The caller of req: an access token after "Bearer " in Authorization, or an API key in
// X-API-Key. A missing, unknown, expired or revoked credential answers 401, and an API key
// without requiredScope (when given) 403 "insufficient_scope"; then nothing is returned and
// the handler just returns. Sessions hold every scope.
std::optional<Principal> authenticate(Server& s, const httplib::Request& req,
                                      httplib::Response& res, std::string_view requiredScope = {});

}  // namespace devserver
