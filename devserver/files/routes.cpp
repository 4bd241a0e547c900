// Browsing files without SSH: a running sandbox's live files, and the root file system kept in
// a snapshot (everything but data/, the data disk).
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "devserver/files/browser.h"
#include "devserver/files/handlers.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"
#include "internal/urlescape.h"

namespace devserver {
namespace {

// The query's path, read from the raw target: clients write a blank as "+", which the
// decoded parameters keep as it is.
std::string askedPath(const Request& req) {
  std::string path;
  auto q = req.target.find('?');
  std::string_view query = q == std::string::npos ? "" : std::string_view(req.target).substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (pair.starts_with("path=")) {
      path = sv::unescape(pair.substr(5), true).value_or("");
      break;
    }
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return path.empty() ? "/" : path;
}

Reply filesReply(const std::expected<FilesRecord, ErrorReply>& files) {
  if (files) return jsonReply(200, sv::json::encode(*files).value());
  return errorReply(files.error());
}

}  // namespace

Reply browseMachineFiles(Call& c) {
  auto dir = c.with([&](State& st) -> Outcome<std::filesystem::path> {
    auto m = runningSandbox(st, c.caller().userId, c.req, "browsing its files");
    if (!m) return refuse(std::move(m.error()));
    st.access.lastAccess[(*m)->id] = c.server.clock().now();
    auto d = st.files.machineDir((*m)->id);
    sv::Error err = d ? ensureFiles(**m, st.files) : d.error();
    if (err)
      return refuse(statusError(500, "cannot prepare the sandbox's files: " + err.message()));
    return *d;
  });
  if (!dir) return dir.error();
  // Read without the lock: the walk itself keeps to the sandbox's directory.
  return filesReply(browse(*dir, askedPath(c.req)));
}

Reply browseSnapshotFiles(Call& c) {
  auto dir = c.with([&](State& st) -> Outcome<std::filesystem::path> {
    const SnapshotRecord* snap = st.sandboxesOf(c.caller().userId).snapshots.find(c.req.matches[1]);
    if (!snap) return refuse(statusError(404, "no such snapshot"));
    auto d = st.files.snapshotDir(snap->id);
    std::error_code ec;
    // A snapshot set up through /_dev/ saved no files: its root is empty.
    if (d) std::filesystem::create_directories(*d, ec);
    if (!d || ec)
      return refuse(statusError(
          500, "cannot read the snapshot's files: " + (d ? ec.message() : d.error().message())));
    return *d;
  });
  if (!dir) return dir.error();
  return filesReply(browse(*dir, askedPath(c.req), {"data"}));
}

}  // namespace devserver
