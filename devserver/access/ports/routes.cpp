// Public ports of sandboxes: publishing, listing and unpublishing, the port agent, and /p/,
// where a published port answers while its sandbox runs.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <charconv>

#include "devserver/accounts/auth.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"

namespace devserver {
namespace {

const char* const kNotConfigured = "public ports are not configured on this server";

// Whether the sandbox a port or agent belongs to is still there.
bool sandboxExists(State& st, int64_t userId, const std::string& machineId) {
  const MachineRecord* m = st.sandboxes[userId].machines.find(machineId);
  return m && m->id == machineId;
}

nlohmann::ordered_json portList(State& st, int64_t userId, const std::string* machineId) {
  auto list = nlohmann::ordered_json::array();
  if (st.ports.enabled)
    for (const auto& p : st.ports.ports)
      if (p.userId == userId && (!machineId || p.record.machineId == *machineId) &&
          sandboxExists(st, userId, p.record.machineId))
        list.push_back(sv::json::encode(p.record).value());
  return {{"enabled", st.ports.enabled}, {"ports", std::move(list)}};
}

void publish(Server& s, State& st, const Principal& p, const httplib::Request& req,
             httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  sv::Error err;
  auto port = keepFirstError(optionalInt(*body, "port"), err);
  auto name = keepFirstError(optionalText(*body, "name"), err).value_or("");
  if (!err && !port) err = sv::Error::make("port is required");
  if (!err && (*port < 1 || *port > 65535))
    err = sv::Error::make(fmt::format("port {} is out of range: want 1 to 65535", *port));
  if (err) {
    writeStatusError(res, 400, "invalid port request: " + err.message());
    return;
  }
  const MachineRecord* m = findSandbox(st, p.userId, req, res);
  if (!m) return;
  if (!st.ports.enabled) {
    writeConflict(res, kNotConfigured);
    return;
  }
  // Publishing again keeps the URL; a new name replaces the old one.
  for (auto& pub : st.ports.ports)
    if (pub.userId == p.userId && pub.record.machineId == m->id && pub.record.port == *port) {
      if (!name.empty()) pub.record.name = name;
      writeJson(res, 200, sv::json::encode(pub.record).value());
      return;
    }
  PublicPortRecord r;
  r.id = newBase32Id("pp_", 16);
  r.machineId = m->id;
  r.port = *port;
  r.name = name.empty() ? fmt::format("Port {}", *port) : name;
  r.url = fmt::format("{}/p/{}/", s.url(), r.id);
  r.createdAt = sv::fromSystemClock(s.clock().now());
  st.ports.ports.push_back({p.userId, r});
  writeJson(res, 201, sv::json::encode(r).value());
}

void unpublish(State& st, const Principal& p, const httplib::Request& req, httplib::Response& res) {
  std::string text = req.matches[2].str();
  int64_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) {
    writeStatusError(res, 400, fmt::format("\"{}\" is not a port number", text));
    return;
  }
  const MachineRecord* m = findSandbox(st, p.userId, req, res);
  if (!m) return;
  auto& ports = st.ports.ports;
  for (auto it = ports.begin(); it != ports.end(); ++it)
    if (it->userId == p.userId && it->record.machineId == m->id && it->record.port == port) {
      ports.erase(it);
      res.status = 204;
      return;
    }
  writeStatusError(res, 404, fmt::format("port {} of sandbox {} is not published", port, m->name));
}

void installAgent(Server& s, State& st, const Principal& p, const httplib::Request& req,
                  httplib::Response& res) {
  const MachineRecord* m = runningSandbox(st, p.userId, req, res, "installing the port agent");
  if (!m) return;
  if (!st.ports.enabled) {
    writeConflict(res, kNotConfigured);
    return;
  }
  auto now = sv::fromSystemClock(s.clock().now());
  for (auto& a : st.ports.agents)
    if (a.userId == p.userId && a.machineId == m->id) {
      a.installedAt = now;
      res.status = 204;
      return;
    }
  st.ports.agents.push_back({p.userId, m->id, now});
  res.status = 204;
}

// The hop-by-hop headers of HTTP/1.1, which belong to one connection and are not passed on.
bool hopByHop(const std::string& name) {
  static const char* const kNames[] = {"connection",          "keep-alive", "proxy-authenticate",
                                       "proxy-authorization", "te",         "trailer",
                                       "transfer-encoding",   "upgrade",    "host",
                                       "content-length"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* n : kNames)
    if (lower == n) return true;
  return false;
}

// Passes a request to /p/ID/REST on to the published port, as GET /REST there.
void forward(Server& s, const httplib::Request& req, httplib::Response& res) {
  int64_t port = 0;
  std::string sandbox;
  bool open = s.store().with([&](State& st) {
    for (const auto& pub : st.ports.ports) {
      if (pub.record.id != req.matches[1].str()) continue;
      const MachineRecord* m = st.sandboxes[pub.userId].machines.find(pub.record.machineId);
      if (!st.ports.enabled || !m || m->id != pub.record.machineId) break;
      if (m->state != "running") {
        writeCodeError(res, 503, "machine_not_running",
                       fmt::format("sandbox {} is {}; its public ports answer only while it runs",
                                   m->name, m->state));
        return false;
      }
      port = pub.record.port;
      sandbox = m->name;
      return true;
    }
    writeStatusError(res, 404, "no such public port");
    return false;
  });
  if (!open) return;
  httplib::Client to("127.0.0.1", static_cast<int>(port));
  to.set_connection_timeout(std::chrono::seconds(5));
  to.set_read_timeout(std::chrono::seconds(60));
  httplib::Request out;
  out.method = req.method;
  std::string rest = req.matches[2].str();
  out.path = rest.empty() ? "/" : rest;
  if (auto q = req.target.find('?'); q != std::string::npos) out.path += req.target.substr(q);
  for (const auto& [k, v] : req.headers)
    if (!hopByHop(k) && k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" &&
        k != "LOCAL_PORT")
      out.headers.emplace(k, v);
  out.body = req.body;
  auto answer = to.send(out);
  if (!answer) {
    writeStatusError(res, 502,
                     fmt::format("nothing answers on port {} of sandbox {}: {}", port, sandbox,
                                 httplib::to_string(answer.error())));
    return;
  }
  std::string id = res.get_header_value("X-Request-Id");
  res.status = answer->status;
  for (const auto& [k, v] : answer->headers)
    if (!hopByHop(k)) res.set_header(k, v);
  res.set_header("X-Request-Id", id);
  res.body = std::move(answer->body);
}

}  // namespace

void addPortRoutes(Server& s) {
  s.route(Method::Post, "/v1/machines/([^/]+)/ports", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    s.store().with([&](State& st) { publish(s, st, *p, req, res); });
  });

  s.route(Method::Get, "/v1/machines/([^/]+)/ports", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    s.store().with([&](State& st) {
      if (const MachineRecord* m = findSandbox(st, p->userId, req, res))
        writeJson(res, 200, portList(st, p->userId, &m->id));
    });
  });

  s.route(Method::Get, "/v1/ports", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    s.store().with([&](State& st) { writeJson(res, 200, portList(st, p->userId, nullptr)); });
  });

  s.route(Method::Delete, "/v1/machines/([^/]+)/ports/([^/]+)", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    s.store().with([&](State& st) { unpublish(st, *p, req, res); });
  });

  s.route(Method::Post, "/v1/machines/([^/]+)/port-agent", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    s.store().with([&](State& st) { installAgent(s, st, *p, req, res); });
  });

  for (Method m : {Method::Get, Method::Post, Method::Put, Method::Patch, Method::Delete})
    s.route(m, "/p/([a-z2-7_]+)(/.*)?", [&s](const auto& req, auto& res) { forward(s, req, res); });

  s.route(Method::Get, "/_dev/ports", [&s](const auto&, auto& res) {
    s.store().with([&](State& st) {
      auto ports = nlohmann::ordered_json::array();
      for (const auto& p : st.ports.ports) ports.push_back(sv::json::encode(p.record).value());
      auto agents = nlohmann::ordered_json::array();
      for (const auto& a : st.ports.agents)
        agents.push_back(
            {{"machineId", a.machineId}, {"installedAt", sv::formatRFC3339Nano(a.installedAt)}});
      writeJson(res, 200,
                {{"enabled", st.ports.enabled},
                 {"ports", std::move(ports)},
                 {"portAgents", std::move(agents)}});
    });
  });
}

}  // namespace devserver
