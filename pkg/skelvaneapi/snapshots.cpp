#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvaneapi {
namespace {

std::string spath(const std::string& id) {
  return "/v1/snapshots/" + sv::pathEscape(id);
}

}  // namespace

sv::Result<Snapshot> Client::CreateSnapshot(const sv::Context& ctx, const std::string& key,
                                            const std::string& machineID,
                                            const CreateSnapshotRequest& req) const {
  if (key.empty()) return missingKeyError();
  Snapshot out;
  if (sv::Error e = doJSON(ctx, "POST", mpath(machineID, "/snapshots"), &req, true, key, &out)) {
    return e;
  }
  return out;
}

sv::Result<std::vector<Snapshot>> Client::ListSnapshots(const sv::Context& ctx) const {
  SnapshotList out;
  if (sv::Error e = doJSON(ctx, "GET", "/v1/snapshots", nullptr, true, "", &out)) return e;
  return std::move(out.Snapshots).value_or(std::vector<Snapshot>{});
}

sv::Result<Snapshot> Client::GetSnapshot(const sv::Context& ctx, const std::string& id) const {
  Snapshot out;
  if (sv::Error e = doJSON(ctx, "GET", spath(id), nullptr, true, "", &out)) return e;
  return out;
}

sv::Result<Files> Client::SnapshotFiles(const sv::Context& ctx, const std::string& id,
                                        const std::string& path) const {
  const std::string target =
      spath(id) + "/files?path=" + sv::queryEscape(path.empty() ? "/" : path);
  Files out;
  if (sv::Error e = doJSON(ctx, "GET", target, nullptr, true, "", &out)) return e;
  return out;
}

sv::Error Client::DeleteSnapshot(const sv::Context& ctx, const std::string& key,
                                 const std::string& id) const {
  if (key.empty()) return missingKeyError();
  return doRaw(ctx, "DELETE", spath(id), std::nullopt, true, key, nullptr);
}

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
