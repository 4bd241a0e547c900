// GET /v1/machines and /v1/machines/{id-or-name}, and POST /_dev/machines to set them up.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/handlers.h"
#include "devserver/machines/lookup.h"
#include "devserver/machines/seed.h"

namespace devserver {
namespace {

// Each handler does its parsing and checking of the request first and then reads or changes the
// State inside a single c.with callback. Listing turns the query into a cursor key, a limit and a
// filter for MachineSet::page, while adding builds a full record with machineFromDevBody before
// storing and placing it. Records are encoded to JSON inside the callback, because pages and
// lookups hand out pointers into the store that must not outlive it.
constexpr size_t kDefaultMachinePage = 100;
constexpr size_t kMaxMachinePage = 1000;

struct MachineListQuery {
  std::optional<ListKey> after;
  size_t limit = kDefaultMachinePage;
  MetadataFilter filter;
};

sv::Result<MachineListQuery> parseMachineListQuery(const Request& req) {
  MachineListQuery q;
  if (auto cursor = req.param("cursor"); !cursor.empty()) {
    auto key = decodeCursor(cursor);
    if (!key) return key.error();
    q.after = std::move(*key);
  }
  // A missing limit keeps the default, but an empty one is parsed and refused, since from_chars
  // finds no digits in it.
  if (req.hasParam("limit")) {
    auto text = req.param("limit");
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be consumed, so "10x" is refused, as is a number too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size() || n < 0)
      return sv::Error::make(fmt::format("invalid limit \"{}\": want a whole number", text));
    // A limit of 0 keeps the default of 100 and 5000 is cut to 1000, so page() gets the limit of
    // at least 1 that it needs.
    if (n > 0) q.limit = std::min(static_cast<size_t>(n), kMaxMachinePage);
  }
  auto [first, last] = req.params.equal_range("metadata");
  for (auto it = first; it != last; ++it) {
    // Only the first colon splits, so "a:b:c" asks for key "a" with value "b:c".
    auto colon = it->second.find(':');
    if (colon == std::string::npos)
      return sv::Error::make(
          fmt::format("invalid metadata filter \"{}\": want key:value", it->second));
    q.filter.emplace_back(it->second.substr(0, colon), it->second.substr(colon + 1));
  }
  return q;
}

// MachineSet::add sees just one user's sandboxes, while host placement goes by ID alone, so the ID
// is checked across all users.
bool machineIdTaken(const State& st, const std::string& id) {
  return std::any_of(st.sandboxes.begin(), st.sandboxes.end(),
                     [&](const auto& user) { return user.second.machines.hasId(id); });
}

sv::json::Value machinePageJson(const MachinePage& page) {
  sv::json::Value list = sv::json::Value::array();
  for (const MachineRecord* m : page.machines) list.push_back(sv::json::encode(*m).value());
  sv::json::Value out;
  out["machines"] = std::move(list);
  // A null nextCursor tells the client that this was the last page.
  out["nextCursor"] = page.next ? sv::json::Value(encodeCursor(*page.next)) : nullptr;
  return out;
}

}  // namespace

Reply listMachines(Call& c) {
  auto q = parseMachineListQuery(c.req);
  if (!q) return statusError(400, q.error().message());
  return jsonReply(200, c.with([&](State& st) {
    return machinePageJson(
        st.sandboxesOf(c.caller().userId).machines.page(q->after, q->limit, q->filter));
  }));
}

Reply getMachine(Call& c) {
  auto found = c.with([&](State& st) -> Outcome<sv::json::Value> {
    auto m = findSandbox(st, c.caller().userId, c.req);
    if (!m) return refuse(std::move(m.error()));
    return sv::json::encode(**m).value();
  });
  if (!found) return found.error();
  return jsonReply(200, *found);
}

Reply addDevMachine(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  std::string login = devUser(c.req);
  auto now = c.server.clock().now();
  auto m = machineFromDevBody(std::move(*body), login, sv::fromSystemClock(now));
  if (!m) return statusError(400, "invalid sandbox: " + m.error().message());
  std::string hostName = c.req.param("host");
  return c.with([&](State& st) -> Reply {
    // A sandbox may be put on any host, even one that takes no new sandboxes.
    const Host* host = hostName.empty() ? nullptr : st.hosts.find(hostName);
    if (!hostName.empty() && !host)
      return statusError(400, fmt::format("invalid sandbox: no such host: {}", hostName));
    int64_t userId = st.accounts.userNamed(login, now).id;
    // The ID test comes first and add runs only if it passes. add receives a copy, which leaves m
    // usable for the placement and the reply.
    sv::Error err = machineIdTaken(st, m->id)
                        ? sv::Error::make(fmt::format("ID {} is taken", m->id))
                        : st.sandboxes[userId].machines.add(*m);
    if (err) return taken("cannot add sandbox: " + err.message());
    if (host)
      st.hosts.place(m->id, {host->name, host->pool});
    else
      placeMachine(st, userId, m->id);
    return jsonReply(201, sv::json::encode(*m).value());
  });
}

}  // namespace devserver
