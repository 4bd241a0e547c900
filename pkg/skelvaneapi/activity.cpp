#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvaneapi {
namespace {

std::string leasePath(const std::string& id, const std::string& leaseID) {
  return mpath(id, "/activity-leases/" + sv::pathEscape(leaseID));
}

}  // namespace

sv::Result<ActivityLease> Client::PutActivityLease(const sv::Context& ctx, const std::string& id,
                                                   const std::string& leaseID,
                                                   const ActivityLeaseRequest& req) const {
  ActivityLease out;
  if (sv::Error e = doJSON(ctx, "PUT", leasePath(id, leaseID), &req, true, "", &out)) return e;
  return out;
}

sv::Error Client::DeleteActivityLease(const sv::Context& ctx, const std::string& id,
                                      const std::string& leaseID) const {
  return doRaw(ctx, "DELETE", leasePath(id, leaseID), std::nullopt, true, "", nullptr);
}

}  // namespace skelvaneapi
