// Who may use /v1/admin/: admins, signed in. Everyone else gets the ordinary error object:
// 401 without a valid credential, 403 permission_denied for an API key (operators act in
// person, so a leaked key cannot run the service) and for anyone who is not an admin.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "devserver/accounts/auth.h"

namespace devserver {

class Server;

// The admin calling; after a refusal nothing, and the handler just returns.
std::optional<Principal> authenticateAdmin(Server& s, const httplib::Request& req,
                                           httplib::Response& res);

// The query parameter name as a whole number from min to max; absent: fallback. Anything
// else is a 400.
Outcome<int64_t> intParam(const Request& req, std::string_view name, int64_t min, int64_t max,
                          int64_t fallback);
// The same, answering the 400 and giving nothing.
std::optional<int64_t> intParam(const httplib::Request& req, std::string_view name, int64_t min,
                                int64_t max, int64_t fallback, httplib::Response& res);

// A decimal 64-bit number, the whole of text; nothing otherwise.
std::optional<int64_t> parseInt64(std::string_view text);

}  // namespace devserver
