// /v1/admin/hosts: the hosts sandboxes are placed on, turning placement on them on and off,
// and drains; /_dev/hosts and /_dev/drains/fail set up what tests need of them.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "devserver/accounts/admin_access.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/path_id.h"
#include "devserver/http/request_log.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

// The host a path names; answers 404 and gives nothing when there is none.
Host* pathHost(State& st, const httplib::Request& req, std::string_view suffix,
               httplib::Response& res) {
  auto name = pathId(req, "/v1/admin/hosts/", suffix);
  Host* h = name ? st.hosts.find(*name) : nullptr;
  if (!h) writeStatusError(res, 404, fmt::format("no such host: {}", name.value_or(rawPath(req))));
  return h;
}

void writeHost(Server& s, State& st, const Host& h, httplib::Response& res) {
  syncPlacement(st);
  writeJson(res, 200, sv::json::encode(hostRecord(st, h, s.clock().now())).value());
}

// Sets up or changes a host from a /_dev/hosts body; the keys given change, the rest stay
// (or, for a new host, are those of an empty one in the default pool that takes sandboxes).
sv::Error changeHost(State& st, const nlohmann::json& body) {
  static const std::set<std::string> kKeys = {
      "name",     "address", "pool",      "cpuClass",       "configured",  "configDisabled",
      "enrolled", "enabled", "reporting", "pressureStalls", "silentFor",   "poolMismatch",
      "vcpus",    "memMiB",  "maxVCPUs",  "maxMemMiB",      "dataTotalGiB"};
  for (const auto& [key, _] : body.items())
    if (!kKeys.contains(key)) return sv::Error::make(fmt::format("unknown key \"{}\"", key));
  sv::Error err;
  auto name = keepFirstError(optionalText(body, "name"), err).value_or("");
  if (!err && name.empty()) err = sv::Error::make("\"name\" is required");
  if (err) return err;
  Host* h = st.hosts.find(name);
  Host changed;
  if (h) {
    changed = *h;
  } else {
    changed.name = name;
    changed.configured = true;
    changed.vcpus = 64;
    changed.memMiB = 262144;
    changed.maxVCPUs = 128;
    changed.maxMemMiB = 245760;
    changed.dataTotalGiB = 3576;
  }
  for (auto [key, text] :
       {std::pair{"address", &changed.address}, std::pair{"pool", &changed.pool},
        std::pair{"cpuClass", &changed.cpuClass}, std::pair{"poolMismatch", &changed.poolMismatch}})
    if (auto v = keepFirstError(optionalText(body, key), err)) *text = *v;
  for (auto [key, flag] :
       {std::pair{"configured", &changed.configured},
        std::pair{"configDisabled", &changed.configDisabled},
        std::pair{"enrolled", &changed.enrolled}, std::pair{"enabled", &changed.enabled},
        std::pair{"reporting", &changed.reporting},
        std::pair{"pressureStalls", &changed.pressureStalls}})
    if (auto v = keepFirstError(optionalBool(body, key), err)) *flag = *v;
  for (auto [key, number] :
       {std::pair{"vcpus", &changed.vcpus}, std::pair{"memMiB", &changed.memMiB},
        std::pair{"maxVCPUs", &changed.maxVCPUs}, std::pair{"maxMemMiB", &changed.maxMemMiB},
        std::pair{"dataTotalGiB", &changed.dataTotalGiB}})
    if (auto v = keepFirstError(optionalInt(body, key), err)) *number = *v;
  if (auto v = keepFirstError(optionalDuration(body, "silentFor"), err))
    changed.silentFor = std::chrono::duration_cast<std::chrono::seconds>(*v);
  if (!err && (changed.vcpus <= 0 || changed.memMiB <= 0))
    err = sv::Error::make("\"vcpus\" and \"memMiB\" must be positive");
  if (err) return err;
  changed.pool = poolName(changed.pool);
  if (h)
    *h = std::move(changed);
  else
    st.hosts.hosts.push_back(std::move(changed));
  return {};
}

}  // namespace

void addAdminHostRoutes(Server& s) {
  s.route(Method::Get, "/v1/admin/hosts", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    s.store().with([&](State& st) {
      syncPlacement(st);
      auto now = s.clock().now();
      sv::json::Value hosts = sv::json::Value::array();
      for (const Host& h : st.hosts.hosts)
        hosts.push_back(sv::json::encode(hostRecord(st, h, now)).value());
      writeJson(res, 200, {{"hosts", std::move(hosts)}});
    });
  });

  s.route(Method::Patch, "/v1/admin/hosts/.+", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto enabled = field<bool>(*body, "enabled", Null::Wrong, "\"enabled\" must be a boolean");
    if (enabled && !*enabled) enabled = sv::Error::make("\"enabled\" is required");
    if (!enabled) {
      writeStatusError(res, 400, "invalid host update: " + enabled.error().message());
      return;
    }
    s.store().with([&](State& st) {
      Host* h = pathHost(st, req, "", res);
      if (!h) return;
      h->enabled = **enabled;
      // Turning placement back on is how an operator ends a drain.
      if (h->enabled) st.hosts.drains.erase(h->name);
      writeHost(s, st, *h, res);
    });
  });

  s.route(Method::Post, "/v1/admin/hosts/.+/drain", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    s.store().with([&](State& st) {
      Host* h = pathHost(st, req, "/drain", res);
      if (!h) return;
      syncPlacement(st);
      startDrain(st, *h, s.clock().now());
      writeJson(res, 200, sv::json::encode(drainRecord(st, *h)).value());
    });
    s.driver().kick();
  });

  s.route(Method::Get, "/v1/admin/hosts/.+/drain", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    s.store().with([&](State& st) {
      Host* h = pathHost(st, req, "/drain", res);
      if (!h) return;
      syncPlacement(st);
      writeJson(res, 200, sv::json::encode(drainRecord(st, *h)).value());
    });
  });

  s.route(Method::Post, "/_dev/hosts", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    s.store().with([&](State& st) {
      if (auto err = changeHost(st, *body)) {
        writeStatusError(res, 400, "invalid host: " + err.message());
        return;
      }
      const std::string name = (*body)["name"];
      writeHost(s, st, *st.hosts.find(name), res);
    });
  });

  s.route(Method::Post, "/_dev/drains/fail", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto count = intField(*body, "count", res);
    if (!count) return;
    auto message = textField(*body, "message", res);
    if (!message) return;
    s.store().with([&](State& st) {
      st.hosts.drainFailCount = std::max<int64_t>(*count, 0);
      st.hosts.drainFailMessage =
          message->empty() ? "injected failure: the sandbox did not move" : *message;
    });
    res.status = 204;
  });
}

}  // namespace devserver
