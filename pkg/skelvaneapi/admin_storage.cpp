/*
 * Fetches the operator's storage report with a single GET, sent with the client's credential, and
 * decodes the answer.
 */
#include "pkg/skelvaneapi/admin_storage.h"

#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {

sv::Result<skelvaneapi::AdminStorage> Client::AdminStorage(const sv::Context& ctx) const {
  return call<skelvaneapi::AdminStorage>(ctx, {.method = "GET", .path = "/v1/admin/storage"});
}

}  // namespace skelvaneapi
