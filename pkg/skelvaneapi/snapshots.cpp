/*
 * Creates, lists, reads, browses and deletes snapshots, each with one request to the service. The
 * image methods are a second set of names that forward to the snapshot methods unchanged, so both
 * work on the same records and ids. A change to a snapshot method therefore changes its image twin
 * too.
 */
#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// Escapes the id so that it stays a single path segment; callers append suffixes only after it.
std::string spath(const std::string& id) {
  return "/v1/snapshots/" + sv::pathEscape(id);
}

}  // namespace

// Creation is addressed under the source sandbox, while later calls use the snapshot's own id.
// Pass the same key when repeating one request, so that the repeat can be recognized.
sv::Result<Snapshot> Client::CreateSnapshot(const sv::Context& ctx, const std::string& key,
                                            const std::string& machineID,
                                            const CreateSnapshotRequest& req) const {
  return send<Snapshot>(
      ctx, {.method = "POST", .path = mpath(machineID, "/snapshots"), .idempotencyKey = key}, req);
}

sv::Result<std::vector<Snapshot>> Client::ListSnapshots(const sv::Context& ctx) const {
  // Unwraps the list record, so callers get the plain vector or the call's error.
  return member(call<SnapshotList>(ctx, {.method = "GET", .path = "/v1/snapshots"}),
                &SnapshotList::Snapshots);
}

sv::Result<Snapshot> Client::GetSnapshot(const sv::Context& ctx, const std::string& id) const {
  return call<Snapshot>(ctx, {.method = "GET", .path = spath(id)});
}

sv::Result<Files> Client::SnapshotFiles(const sv::Context& ctx, const std::string& id,
                                        const std::string& path) const {
  return call<Files>(ctx, {.method = "GET", .path = spath(id) + filesSuffix(path)});
}

sv::Error Client::DeleteSnapshot(const sv::Context& ctx, const std::string& key,
                                 const std::string& id) const {
  return roundTrip(ctx, {.method = "DELETE", .path = spath(id), .idempotencyKey = key}).error();
}

// Sends exactly what CreateSnapshot sends, the key included, so one key must not serve for both an
// image and a different snapshot.
sv::Result<Snapshot> Client::CreateImage(const sv::Context& ctx, const std::string& key,
                                         const std::string& machineID,
                                         const CreateSnapshotRequest& req) const {
  return CreateSnapshot(ctx, key, machineID, req);
}

sv::Result<std::vector<Snapshot>> Client::ListImages(const sv::Context& ctx) const {
  return ListSnapshots(ctx);
}

sv::Result<Snapshot> Client::GetImage(const sv::Context& ctx, const std::string& id) const {
  return GetSnapshot(ctx, id);
}

sv::Result<Files> Client::ImageFiles(const sv::Context& ctx, const std::string& id,
                                     const std::string& path) const {
  return SnapshotFiles(ctx, id, path);
}

sv::Error Client::DeleteImage(const sv::Context& ctx, const std::string& key,
                              const std::string& id) const {
  return DeleteSnapshot(ctx, key, id);
}

}  // namespace skelvaneapi
