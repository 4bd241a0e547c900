// Who a request for sandboxes, templates or snapshots acts for.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

class Server;

inline constexpr std::string_view kMachinesRead = "machines:read";
inline constexpr std::string_view kImagesRead = "images:read";

// The user that /_dev/ seeding fills when no other is named.
inline constexpr std::string_view kDemoUser = "demo";

// The user the request acts for, when its credentials carry scope; otherwise the refusal
// has been answered and there is no user.
std::optional<std::string> callerOf(Server& s, const httplib::Request& req, httplib::Response& res,
                                    std::string_view scope);

}  // namespace devserver
