// GET /v1/snapshots and /v1/snapshots/{id-or-name}, and POST /_dev/snapshots to set them up.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "devserver/auth.h"
#include "devserver/errors.h"
#include "devserver/ids.h"
#include "devserver/json_body.h"
#include "devserver/machines.h"
#include "devserver/routes.h"
#include "devserver/server.h"
#include "devserver/templates.h"

namespace devserver {
namespace {

// As an int64_t it keeps the size products below in 64 bits: a 10 GiB root disk gives 10737418240
// bytes.
constexpr int64_t kGiB = int64_t{1} << 30;

// The snapshot a /_dev/ body describes: the keys of the snapshot record, "template" also
// as a template ID, and what is not given as for a fresh snapshot of a new sandbox.
sv::Result<SnapshotRecord> snapshotFromBody(nlohmann::json body, std::string_view guestUser,
                                            sv::Time now) {
  if (auto err = checkRecordKeys<SnapshotRecord>(body)) return err;
  auto t = takeTemplateId(body);
  if (!t) return t.error();
  SnapshotRecord s;
  s.id = newBase32Id("sn_", 16);
  s.templateRef = templateRef(**t);
  s.rootSizeBytes = (*t)->defaultSpec.rootDiskGiB * kGiB;
  s.dataSizeBytes = 2 * kGiB;
  s.createdAt = now;
  s.defaultSpec = (*t)->defaultSpec;
  s.status = "ready";
  s.guestUser = guestUser;
  // Decoding over the filled record lets the body's keys replace the defaults, so the name and ID
  // can only be checked after it.
  if (auto err = sv::json::decode(body, s)) return err;
  if (s.name.empty()) return sv::Error::make("name is required");
  // The bare prefix is refused too: "sn_" has size 3, while "sn_a" passes.
  if (!s.id.starts_with("sn_") || s.id.size() == 3)
    return sv::Error::make(fmt::format("ID \"{}\" does not begin with \"sn_\"", s.id));
  // A trial run: a record that cannot be encoded is refused here, because the handlers call
  // value() on the encoded result without checking it.
  if (auto encoded = sv::json::encode(s); !encoded) return encoded.error();
  return s;
}

// Searches every user's snapshots, so an ID is taken even when another user holds it. Names are
// not compared.
bool snapshotIdTaken(const State& st, const std::string& id) {
  return std::any_of(st.sandboxes.begin(), st.sandboxes.end(),
                     [&](const auto& user) { return user.second.snapshots.hasId(id); });
}

}  // namespace

void addSnapshotRoutes(Server& s) {
  s.route(Method::Get, "/v1/snapshots", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "images:read");
    if (!p) return;
    writeJson(res, 200, s.store().with([&](State& st) {
      sv::json::Value list = sv::json::Value::array();
      // A user without an entry gets an empty one here, so the answer is an empty array rather
      // than an error.
      for (const auto& snap : st.sandboxes[p->userId].snapshots.list())
        list.push_back(sv::json::encode(snap).value());
      return sv::json::Value{{"snapshots", std::move(list)}};
    }));
  });

  s.route(Method::Get, "/v1/snapshots/([^/]+)", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "images:read");
    if (!p) return;
    // The snapshot is turned into JSON inside the callback, so the pointer into the store is not
    // used after it returns.
    auto found = s.store().with([&](State& st) -> std::optional<sv::json::Value> {
      const SnapshotRecord* snap = st.sandboxes[p->userId].snapshots.find(req.matches[1].str());
      if (!snap) return std::nullopt;
      return sv::json::encode(*snap).value();
    });
    if (!found) {
      writeStatusError(res, 404, "no such snapshot");
      return;
    }
    writeJson(res, 200, *found);
  });

  s.route(Method::Post, "/_dev/snapshots", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    // The login serves twice: as the default guestUser and as the user whose snapshots receive the
    // new one.
    std::string login = devUser(req);
    auto snap = snapshotFromBody(std::move(*body), login,
                                 sv::fromSystemClock(std::chrono::system_clock::now()));
    if (!snap) {
      writeStatusError(res, 400, "invalid snapshot: " + snap.error().message());
      return;
    }
    s.store().with([&](State& st) {
      // The check and the add share one callback, so of two requests with the same ID the second
      // finds it taken and gets the 409.
      if (snapshotIdTaken(st, snap->id)) {
        writeStatusError(res, 409, fmt::format("cannot add snapshot: ID {} is taken", snap->id));
        return;
      }
      st.sandboxes[st.accounts.userNamed(login).id].snapshots.add(*snap);
      writeJson(res, 201, sv::json::encode(*snap).value());
    });
  });
}

}  // namespace devserver
