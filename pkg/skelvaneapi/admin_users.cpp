/*
 * Operator calls on user accounts: each sends one request under /v1/admin/users with the client's
 * credential and decodes the answer into a typed record. Calls about one account get their path
 * from upath, and none of them sends an idempotency key.
 */
#include <string>

#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// A user ID is a number, so it needs no escaping; a negative one keeps its minus sign.
std::string upath(int64_t id) {
  return "/v1/admin/users/" + std::to_string(id);
}

}  // namespace

sv::Result<AdminUserDisableResult> Client::SetUserDisabledResult(const sv::Context& ctx, int64_t id,
                                                                 bool disable) const {
  // The path alone carries the direction: ID 7 with disable true posts to
  // /v1/admin/users/7/disable.
  return send<AdminUserDisableResult>(
      ctx, {.method = "POST", .path = upath(id) + (disable ? "/disable" : "/enable")},
      EmptyObject{});
}

sv::Result<AdminUser> Client::SetUserDisabled(const sv::Context& ctx, int64_t id,
                                              bool disable) const {
  auto r = SetUserDisabledResult(ctx, id, disable);
  if (!r) return r.error();
  // Moves out just the AdminUser base, so the sandbox counters are lost; callers who need them use
  // SetUserDisabledResult.
  return static_cast<AdminUser&&>(std::move(*r));
}

sv::Result<DeletedUser> Client::DeleteUser(const sv::Context& ctx, int64_t id) const {
  return call<DeletedUser>(ctx, {.method = "DELETE", .path = upath(id)});
}

sv::Result<AdminUser> Client::UpdateUser(const sv::Context& ctx, int64_t id,
                                         const UpdateUserRequest& req) const {
  return send<AdminUser>(ctx, {.method = "PATCH", .path = upath(id)}, req);
}

sv::Result<AdminUserList> Client::ListUsers(const sv::Context& ctx) const {
  return call<AdminUserList>(ctx, {.method = "GET", .path = "/v1/admin/users"});
}

}  // namespace skelvaneapi
