/*
 * Resolves every caller to the demo user and never writes to the response.
 */
#include "devserver/sandbox_access.h"

namespace devserver {

std::optional<std::string> callerOf(Server&, const httplib::Request&, httplib::Response&,
                                    std::string_view) {
  return std::string(kDemoUser);
}

}  // namespace devserver
