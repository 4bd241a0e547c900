// Browsing files without SSH: a running sandbox's live files, and the root file system kept in
// a snapshot (everything but data/, the data disk).
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "devserver/accounts/auth.h"
#include "devserver/files/browser.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"
#include "internal/urlescape.h"

namespace devserver {
namespace {

// The query's path, read from the raw target: clients write a blank as "+", which httplib's
// own parameters keep as it is.
std::string askedPath(const httplib::Request& req) {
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

void answer(httplib::Response& res, const std::expected<FilesRecord, ErrorReply>& files) {
  if (files)
    writeJson(res, 200, sv::json::encode(*files).value());
  else
    writeError(res, files.error());
}

}  // namespace

void addFileRoutes(Server& s) {
  s.route(Method::Get, "/v1/machines/([^/]+)/files", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    std::filesystem::path dir;
    bool found = s.store().with([&](State& st) {
      const MachineRecord* m = runningSandbox(st, p->userId, req, res, "browsing its files");
      if (!m) return false;
      st.access.lastAccess[m->id] = s.clock().now();
      auto d = st.files.machineDir(m->id);
      sv::Error err = d ? ensureFiles(*m, st.files) : d.error();
      if (err) {
        writeStatusError(res, 500, "cannot prepare the sandbox's files: " + err.message());
        return false;
      }
      dir = *d;
      return true;
    });
    // Read without the lock: the walk itself keeps to the sandbox's directory.
    if (found) answer(res, browse(dir, askedPath(req)));
  });

  s.route(Method::Get, "/v1/snapshots/([^/]+)/files", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    std::filesystem::path dir;
    bool found = s.store().with([&](State& st) {
      const SnapshotRecord* snap = st.sandboxes[p->userId].snapshots.find(req.matches[1].str());
      if (!snap) {
        writeStatusError(res, 404, "no such snapshot");
        return false;
      }
      auto d = st.files.snapshotDir(snap->id);
      std::error_code ec;
      // A snapshot set up through /_dev/ saved no files: its root is empty.
      if (d) std::filesystem::create_directories(*d, ec);
      if (!d || ec) {
        writeStatusError(
            res, 500,
            "cannot read the snapshot's files: " + (d ? ec.message() : d.error().message()));
        return false;
      }
      dir = *d;
      return true;
    });
    if (found) answer(res, browse(dir, askedPath(req), {"data"}));
  });
}

}  // namespace devserver
