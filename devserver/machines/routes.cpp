// GET /v1/machines and /v1/machines/{id-or-name}, and POST /_dev/machines to set them up.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "devserver/accounts/auth.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/seed.h"

namespace devserver {
namespace {

constexpr size_t kDefaultLimit = 100;
constexpr size_t kMaxLimit = 1000;

struct ListQuery {
  std::optional<ListKey> after;
  size_t limit = kDefaultLimit;
  MetadataFilter filter;
};

sv::Result<ListQuery> parseListQuery(const httplib::Request& req) {
  ListQuery q;
  if (auto cursor = req.get_param_value("cursor"); !cursor.empty()) {
    auto key = decodeCursor(cursor);
    if (!key) return key.error();
    q.after = std::move(*key);
  }
  if (req.has_param("limit")) {
    auto text = req.get_param_value("limit");
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0)
      return sv::Error::make(fmt::format("invalid limit \"{}\": want a whole number", text));
    if (n > 0) q.limit = std::min(static_cast<size_t>(n), kMaxLimit);
  }
  auto [first, last] = req.params.equal_range("metadata");
  for (auto it = first; it != last; ++it) {
    auto colon = it->second.find(':');
    if (colon == std::string::npos)
      return sv::Error::make(
          fmt::format("invalid metadata filter \"{}\": want key:value", it->second));
    q.filter.emplace_back(it->second.substr(0, colon), it->second.substr(colon + 1));
  }
  return q;
}

bool machineIdTaken(const State& st, const std::string& id) {
  return std::any_of(st.sandboxes.begin(), st.sandboxes.end(),
                     [&](const auto& user) { return user.second.machines.hasId(id); });
}

sv::json::Value pageJson(const MachinePage& page) {
  sv::json::Value list = sv::json::Value::array();
  for (const MachineRecord* m : page.machines) list.push_back(sv::json::encode(*m).value());
  sv::json::Value out;
  out["machines"] = std::move(list);
  out["nextCursor"] = page.next ? sv::json::Value(encodeCursor(*page.next)) : nullptr;
  return out;
}

}  // namespace

void addMachineRoutes(Server& s) {
  s.route(Method::Get, "/v1/machines", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    auto q = parseListQuery(req);
    if (!q) {
      writeStatusError(res, 400, q.error().message());
      return;
    }
    writeJson(res, 200, s.store().with([&](State& st) {
      return pageJson(st.sandboxes[p->userId].machines.page(q->after, q->limit, q->filter));
    }));
  });

  s.route(Method::Get, "/v1/machines/([^/]+)", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    auto found = s.store().with([&](State& st) -> std::optional<sv::json::Value> {
      const MachineRecord* m = st.sandboxes[p->userId].machines.find(req.matches[1].str());
      if (!m) return std::nullopt;
      return sv::json::encode(*m).value();
    });
    if (!found) {
      writeStatusError(res, 404, "no such sandbox");
      return;
    }
    writeJson(res, 200, *found);
  });

  s.route(Method::Post, "/_dev/machines", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    std::string login = devUser(req);
    auto now = s.clock().now();
    auto m = machineFromDevBody(std::move(*body), login, sv::fromSystemClock(now));
    if (!m) {
      writeStatusError(res, 400, "invalid sandbox: " + m.error().message());
      return;
    }
    std::string hostName = req.get_param_value("host");
    s.store().with([&](State& st) {
      // A sandbox may be put on any host, even one that takes no new sandboxes.
      const Host* host = hostName.empty() ? nullptr : st.hosts.find(hostName);
      if (!hostName.empty() && !host) {
        writeStatusError(res, 400, fmt::format("invalid sandbox: no such host: {}", hostName));
        return;
      }
      int64_t userId = st.accounts.userNamed(login, now).id;
      sv::Error err = machineIdTaken(st, m->id)
                          ? sv::Error::make(fmt::format("ID {} is taken", m->id))
                          : st.sandboxes[userId].machines.add(*m);
      if (err) {
        writeTaken(res, "cannot add sandbox: " + err.message());
        return;
      }
      if (host)
        st.hosts.place(m->id, {host->name, host->pool});
      else
        placeMachine(st, userId, m->id);
      writeJson(res, 201, sv::json::encode(*m).value());
    });
  });
}

}  // namespace devserver
