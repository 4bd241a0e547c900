/*
 * Puts and deletes a sandbox's activity leases, with both requests addressed through leasePath so
 * that they name the same resource.
 */
#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// leaseID is escaped as one segment: "a b" gives the suffix /activity-leases/a%20b.
std::string leasePath(const std::string& id, const std::string& leaseID) {
  return mpath(id, "/activity-leases/" + sv::pathEscape(leaseID));
}

}  // namespace

sv::Result<ActivityLease> Client::PutActivityLease(const sv::Context& ctx, const std::string& id,
                                                   const std::string& leaseID,
                                                   const ActivityLeaseRequest& req) const {
  return send<ActivityLease>(ctx, {.method = "PUT", .path = leasePath(id, leaseID)}, req);
}

sv::Error Client::DeleteActivityLease(const sv::Context& ctx, const std::string& id,
                                      const std::string& leaseID) const {
  // Only the error is passed on, so a successful answer's content is dropped.
  return roundTrip(ctx, {.method = "DELETE", .path = leasePath(id, leaseID)}).error();
}

}  // namespace skelvaneapi
