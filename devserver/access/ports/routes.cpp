// Public ports of sandboxes: publishing, listing and unpublishing, the port agent, and /p/,
// where a published port answers while its sandbox runs.
#include <fmt/format.h>

#include <charconv>

#include "devserver/access/handlers.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/forward.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"

namespace devserver {
namespace {

// publishPort and installPortAgent refuse with this text when st.ports.enabled is false;
// unpublishPort does not look at the switch.
const char* const kPortsNotConfigured = "public ports are not configured on this server";

// The user's sandbox machineId, while it is still there (a port or agent may outlive it).
const MachineRecord* portSandbox(const State& st, int64_t userId, const std::string& machineId) {
  // The ID is compared again so that a record find returns under some other key does not pass for
  // the sandbox.
  const MachineRecord* m = st.sandboxesOf(userId).machines.find(machineId);
  return m && m->id == machineId ? m : nullptr;
}

// A null machineId lists the ports of all the user's sandboxes. Ports whose sandbox is gone are
// skipped but not erased, and with the feature off the list is empty while the records stay in the
// state.
nlohmann::ordered_json portList(const State& st, int64_t userId, const std::string* machineId) {
  auto list = nlohmann::ordered_json::array();
  if (st.ports.enabled)
    for (const auto& p : st.ports.ports)
      if (p.userId == userId && (!machineId || p.record.machineId == *machineId) &&
          portSandbox(st, userId, p.record.machineId))
        list.push_back(sv::json::encode(p.record).value());
  return {{"enabled", st.ports.enabled}, {"ports", std::move(list)}};
}

}  // namespace

// Checks the body before taking the state, then looks for the sandbox before testing the switch,
// so an unknown sandbox is reported first even when ports are off. The key of a published port is
// user, sandbox and port number: a repeat answers 200 with the existing record, a new one 201.
Reply publishPort(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  // err holds the first failure, and the later checks run only while it is unset. That order is
  // what makes *port readable in the range check: a missing port has set err by then.
  sv::Error err;
  auto port = keepFirstError(optionalInt(*body, "port"), err);
  auto name = keepFirstError(optionalText(*body, "name"), err).value_or("");
  if (!err && !port) err = sv::Error::make("port is required");
  // 1 and 65535 pass; 0 and 65536 are refused.
  if (!err && (*port < 1 || *port > 65535))
    err = sv::Error::make(fmt::format("port {} is out of range: want 1 to 65535", *port));
  if (err) return statusError(400, "invalid port request: " + err.message());
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    if (!st.ports.enabled) return conflict(kPortsNotConfigured);
    // Publishing again keeps the URL; a new name replaces the old one.
    for (auto& pub : st.ports.ports)
      if (pub.userId == userId && pub.record.machineId == (*m)->id && pub.record.port == *port) {
        // An empty name leaves the stored one alone, so publishing again without a name does not
        // bring back the "Port N" default.
        if (!name.empty()) pub.record.name = name;
        return jsonReply(200, sv::json::encode(pub.record).value());
      }
    PublicPortRecord r;
    r.id = newBase32Id("pp_", 16);
    r.machineId = (*m)->id;
    r.port = *port;
    r.name = name.empty() ? fmt::format("Port {}", *port) : name;
    // forwardPublicPort finds the port by this ID alone; the path holds neither user nor sandbox.
    r.url = fmt::format("{}/p/{}/", c.server.url(), r.id);
    r.createdAt = sv::fromSystemClock(c.server.clock().now());
    // Appending keeps the list oldest first. r is copied in, because the reply still encodes it.
    st.ports.ports.push_back({userId, r});
    return jsonReply(201, sv::json::encode(r).value());
  });
}

Reply listSandboxPorts(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto m = findSandbox(st, c.caller().userId, c.req);
    if (!m) return m.error();
    return jsonReply(200, portList(st, c.caller().userId, &(*m)->id));
  });
}

Reply listPorts(Call& c) {
  return c.with(
      [&](State& st) { return jsonReply(200, portList(st, c.caller().userId, nullptr)); });
}

// Needs the sandbox to exist but not to run. The number gets no range check: 70000 parses and ends
// in the 404 below, since publishPort would not have stored it.
Reply unpublishPort(Call& c) {
  const std::string& text = c.req.matches[2];
  int64_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Both tests are needed: from_chars accepts the leading digits of "80x" without an error and
  // merely stops early, while a number too big for 64 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size())
    return statusError(400, fmt::format("\"{}\" is not a port number", text));
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    auto& ports = st.ports.ports;
    for (auto it = ports.begin(); it != ports.end(); ++it)
      if (it->userId == userId && it->record.machineId == (*m)->id && it->record.port == port) {
        // The erase invalidates the iterator, so the loop must end here; one erase is enough, as
        // publishPort updates a match instead of adding a second.
        ports.erase(it);
        return noContent();
      }
    return statusError(404,
                       fmt::format("port {} of sandbox {} is not published", port, (*m)->name));
  });
}

// Only records that the agent is there and since when. A repeat for the same sandbox refreshes the
// time in place, which keeps one entry per sandbox.
Reply installPortAgent(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = runningSandbox(st, userId, c.req, "installing the port agent");
    if (!m) return m.error();
    if (!st.ports.enabled) return conflict(kPortsNotConfigured);
    auto now = sv::fromSystemClock(c.server.clock().now());
    for (auto& a : st.ports.agents)
      if (a.userId == userId && a.machineId == (*m)->id) {
        a.installedAt = now;
        return noContent();
      }
    st.ports.agents.push_back({userId, (*m)->id, now});
    return noContent();
  });
}

// Passes a request to /p/ID/REST on to the published port, as /REST there.
Reply forwardPublicPort(Call& c) {
  // Copied out under the lock, because the forwarding below runs after c.with has returned, when
  // records of the state may no longer be used.
  int port = 0;
  std::string sandbox;
  auto refused = c.with([&](State& st) -> std::optional<Reply> {
    for (const auto& pub : st.ports.ports) {
      if (pub.record.id != c.req.matches[1]) continue;
      const MachineRecord* m = portSandbox(st, pub.userId, pub.record.machineId);
      // Ports turned off and a vanished sandbox both fall through to the 404 that an unknown ID
      // gets.
      if (!st.ports.enabled || !m) break;
      if (m->state != "running")
        return codeError(503, "machine_not_running",
                         fmt::format("sandbox {} is {}; its public ports answer only while it runs",
                                     m->name, m->state));
      // publishPort admits 1 to 65535, so the value fits an int.
      port = static_cast<int>(pub.record.port);
      sandbox = m->name;
      // An empty optional means nothing was refused and the request goes on.
      return std::nullopt;
    }
    return statusError(404, "no such public port");
  });
  if (refused) return std::move(*refused);
  const std::string& rest = c.req.matches[2];
  auto answer = forwardToLoopback(c.req, port, rest.empty() ? "/" : rest);
  if (!answer)
    return statusError(502, fmt::format("nothing answers on port {} of sandbox {}: {}", port,
                                        sandbox, answer.error()));
  return std::move(*answer);
}

// Shows the raw state: ports and agents of every user, including ports whose sandbox is gone and
// those kept while the feature is off, which portList hides.
Reply devPorts(Call& c) {
  return c.with([&](State& st) {
    auto ports = nlohmann::ordered_json::array();
    for (const auto& p : st.ports.ports) ports.push_back(sv::json::encode(p.record).value());
    auto agents = nlohmann::ordered_json::array();
    for (const auto& a : st.ports.agents)
      agents.push_back(
          {{"machineId", a.machineId}, {"installedAt", sv::formatRFC3339Nano(a.installedAt)}});
    return jsonReply(200, {{"enabled", st.ports.enabled},
                           {"ports", std::move(ports)},
                           {"portAgents", std::move(agents)}});
  });
}

}  // namespace devserver
