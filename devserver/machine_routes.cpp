// GET /v1/machines and /v1/machines/{id-or-name}, and POST /_dev/machines to set them up.
#include "devserver/machines.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "devserver/auth.h"
#include "devserver/errors.h"
#include "devserver/ids.h"
#include "devserver/json_body.h"
#include "devserver/routes.h"
#include "devserver/server.h"
#include "devserver/templates.h"

namespace devserver {
namespace {

// Also used when a request gives a limit of 0.
constexpr size_t kDefaultLimit = 100;
// Larger limits are lowered to this, not refused.
constexpr size_t kMaxLimit = 1000;

struct ListQuery {
  std::optional<ListKey> after;
  size_t limit = kDefaultLimit;
  MetadataFilter filter;
};

// Stops at the first bad parameter. An empty cursor counts as none, while an empty limit is
// refused, since it is not a number.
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
    // The whole text must be one number: "10x" stops before its end, "-1" is negative, and a
    // number too large for int64_t sets ec, so all three are refused.
    if (ec != std::errc() || end != text.data() + text.size() || n < 0)
      return sv::Error::make(fmt::format("invalid limit \"{}\": want a whole number", text));
    // limit=0 keeps the default of 100, 50 stays 50 and 5000 becomes 1000.
    if (n > 0) q.limit = std::min(static_cast<size_t>(n), kMaxLimit);
  }
  auto [first, last] = req.params.equal_range("metadata");
  for (auto it = first; it != last; ++it) {
    // Split at the first colon, so a value may hold more of them: "url:a:b" is the key url with
    // the value a:b.
    auto colon = it->second.find(':');
    if (colon == std::string::npos)
      return sv::Error::make(
          fmt::format("invalid metadata filter \"{}\": want key:value", it->second));
    q.filter.emplace_back(it->second.substr(0, colon), it->second.substr(colon + 1));
  }
  return q;
}

// The size is tested first, so that begin() + 2 stays in range and a bare "m_" is refused. Any
// length after the prefix will do.
bool validMachineId(std::string_view id) {
  return id.size() > 2 && id.starts_with("m_") && std::all_of(id.begin() + 2, id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
         });
}

// A new sandbox in state, built from t, with every other field as the service sets it.
MachineRecord defaultMachine(const std::string& state, const TemplateRecord& t,
                             std::string_view guestUser, sv::Time createdAt) {
  // The name is left empty for the caller to set. desiredState and state start out equal, and the
  // fields below follow from them: a running sandbox is ready but not synced, any other is synced
  // but not ready.
  MachineRecord m;
  m.id = newBase32Id("m_", 16);
  m.desiredState = state;
  m.state = state;
  m.revision = 1;
  m.templateRef = templateRef(t);
  m.spec = t.defaultSpec;
  m.storage.sizeGiB = t.defaultSpec.persistentDiskGiB;
  m.storage.mountPath = "/data";
  m.storage.persistent = true;
  m.storage.synced = state != "running";
  m.runtime.ready = state == "running";
  if (state == "suspended") m.runtime.processesPreserved = true;
  m.onTimeout = "pause";
  m.autoSuspendAfterSeconds = 1800;
  m.vault = true;
  m.guestUser = guestUser;
  m.createdAt = createdAt;
  m.updatedAt = createdAt;
  return m;
}

// The sandbox a /_dev/ body describes: the keys of the sandbox record, "template" also as
// a template ID, and what is not given as for a new sandbox in the given state.
sv::Result<MachineRecord> machineFromBody(nlohmann::json body, std::string_view guestUser,
                                          sv::Time now) {
  if (auto err = checkRecordKeys<MachineRecord>(body)) return err;
  // A "state" that is not a text is left for the record's own decoding to refuse.
  auto asked = optionalText(body, "state");
  std::string state = asked && *asked ? **asked : "running";
  auto t = takeTemplateId(body);
  if (!t) return t.error();
  // The defaults go in first and the body is decoded over them, so a key it gives wins, the ID
  // included. The name and ID can be checked only after that.
  auto m = defaultMachine(state, **t, guestUser, now);
  if (auto err = sv::json::decode(body, m)) return err;
  if (m.name.empty()) return sv::Error::make("name is required");
  if (!validMachineId(m.id))
    return sv::Error::make(
        fmt::format("ID \"{}\" is not \"m_\" followed by letters a to z and 2 to 7", m.id));
  // A trial run: the routes take value() of this encoding without testing it, so a record that
  // cannot be encoded is refused here.
  if (auto encoded = sv::json::encode(m); !encoded) return encoded.error();
  return m;
}

// Looks through every user's sandboxes, since add is called on one user's only.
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

// Runs in a single with call and stops at the first sandbox that cannot be added; those added
// before it stay.
sv::Error seedMachines(Store& store, size_t n) {
  static constexpr const char* kStates[] = {"running", "suspended", "stopped", "running"};
  static constexpr const char* kTeams[] = {"red", "blue", "green"};
  const TemplateRecord& t = *findTemplate(kDefaultTemplate);
  auto now = sv::fromSystemClock(std::chrono::system_clock::now());
  return store.with([&](State& st) -> sv::Error {
    const User& demo = st.accounts.userNamed(kDemoLogin);
    auto& machines = st.sandboxes[demo.id].machines;
    for (size_t i = 1; i <= n; ++i) {
      // With n = 3, box-1 is 180 seconds old, box-2 120 and box-3 60.
      auto createdAt = sv::Time::unix(now.sec - 60 * static_cast<int64_t>(n + 1 - i), now.nsec);
      // box-1 is running, box-2 suspended, box-3 stopped, box-4 running, and box-5 begins the
      // round again.
      auto m = defaultMachine(kStates[(i - 1) % 4], t, demo.login, createdAt);
      m.name = fmt::format("box-{}", i);
      // Odd numbers are dev, even ones prod; the team goes by i % 3, so box-1 is blue, box-2 green
      // and box-3 red.
      m.metadata = {{"env", i % 2 ? "dev" : "prod"}, {"team", kTeams[i % 3]}};
      if (auto err = machines.add(std::move(m))) return err;
    }
    return {};
  });
}

std::string devUser(const httplib::Request& req) {
  std::string login = req.get_param_value("user");
  return login.empty() ? std::string(kDemoLogin) : login;
}

void addMachineRoutes(Server& s) {
  s.route(Method::Get, "/v1/machines", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    auto q = parseListQuery(req);
    if (!q) {
      writeStatusError(res, 400, q.error().message());
      return;
    }
    // Turned into JSON inside with, as the page points at records of the store.
    writeJson(res, 200, s.store().with([&](State& st) {
      return pageJson(st.sandboxes[p->userId].machines.page(q->after, q->limit, q->filter));
    }));
  });

  s.route(Method::Get, "/v1/machines/([^/]+)", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    // The JSON leaves with, not the pointer. Only the caller's own sandboxes are searched, so
    // another user's ID gets the same 404 as an unknown one.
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
    auto m = machineFromBody(std::move(*body), login,
                             sv::fromSystemClock(std::chrono::system_clock::now()));
    if (!m) {
      writeStatusError(res, 400, "invalid sandbox: " + m.error().message());
      return;
    }
    // The ID check and the add share one with call, so that the ID tested is still free when the
    // sandbox goes in.
    s.store().with([&](State& st) {
      sv::Error err = machineIdTaken(st, m->id)
                          ? sv::Error::make(fmt::format("ID {} is taken", m->id))
                          : st.sandboxes[st.accounts.userNamed(login).id].machines.add(*m);
      if (err)
        writeStatusError(res, 409, "cannot add sandbox: " + err.message());
      else
        writeJson(res, 201, sv::json::encode(*m).value());
    });
  });
}

}  // namespace devserver
