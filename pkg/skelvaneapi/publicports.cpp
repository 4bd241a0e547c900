/*
 * Publishes, lists and unpublishes the public ports of sandboxes, and asks for the port agent to
 * be installed in one. Each method is a single request; the two without an answer record return
 * only the error.
 */
#include <string>

#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {

sv::Result<PublicPort> Client::PublishPort(const sv::Context& ctx, const std::string& id,
                                           const PublishPortRequest& req) const {
  return send<PublicPort>(ctx, {.method = "POST", .path = mpath(id, "/ports")}, req);
}

sv::Result<PublicPortList> Client::ListPublicPorts(const sv::Context& ctx,
                                                   const std::string& id) const {
  return call<PublicPortList>(ctx, {.method = "GET", .path = mpath(id, "/ports")});
}

// Takes no sandbox id; each entry's MachineID tells which sandbox it belongs to.
sv::Result<PublicPortList> Client::ListAllPublicPorts(const sv::Context& ctx) const {
  return call<PublicPortList>(ctx, {.method = "GET", .path = "/v1/ports"});
}

// The path ends in the port number, such as /ports/8080, so pass PublicPort's Port here and not
// its ID.
sv::Error Client::UnpublishPort(const sv::Context& ctx, const std::string& id, int64_t port) const {
  return roundTrip(ctx, {.method = "DELETE", .path = mpath(id, "/ports/" + std::to_string(port))})
      .error();
}

sv::Error Client::InstallPortAgent(const sv::Context& ctx, const std::string& id) const {
  // An empty object, so that the request is a well-formed JSON POST.
  return roundTrip(ctx, {.method = "POST", .path = mpath(id, "/port-agent"), .body = "{}"}).error();
}

}  // namespace skelvaneapi
