/*
 * Lists hosts, switches their scheduling and drives drains through the operator interface; hpath
 * builds the path of each request about a single host.
 */
#include <string>

#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// The suffix is appended unescaped and brings its own slash: "a/b" with "/drain" gives
// /v1/admin/hosts/a%2Fb/drain.
std::string hpath(const std::string& name, const char* suffix = "") {
  return "/v1/admin/hosts/" + sv::pathEscape(name) + suffix;
}

}  // namespace

sv::Result<std::vector<AdminHost>> Client::ListHosts(const sv::Context& ctx) const {
  return member(call<AdminHostList>(ctx, {.method = "GET", .path = "/v1/admin/hosts"}),
                &AdminHostList::Hosts);
}

sv::Result<AdminHost> Client::SetHostEnabled(const sv::Context& ctx, const std::string& name,
                                             bool enabled) const {
  return send<AdminHost>(ctx, {.method = "PATCH", .path = hpath(name)},
                         UpdateHostRequest{.Enabled = enabled});
}

// POST here and GET in HostDrainStatus share one path and one record, so progress reads the same
// from either.
sv::Result<HostDrain> Client::DrainHost(const sv::Context& ctx, const std::string& name) const {
  return call<HostDrain>(ctx, {.method = "POST", .path = hpath(name, "/drain")});
}

sv::Result<HostDrain> Client::HostDrainStatus(const sv::Context& ctx,
                                              const std::string& name) const {
  return call<HostDrain>(ctx, {.method = "GET", .path = hpath(name, "/drain")});
}

}  // namespace skelvaneapi
