// Vesk runtime connections: POST /v1/machines/{id}/vesk-connections issues a one-time
// assertion, and POST /vesk/connect (the endpoint the answer names) admits it once.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <chrono>

#include "devserver/access/ssh/ssh_ca.h"
#include "devserver/accounts/auth.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"

namespace devserver {
namespace {

constexpr auto kAssertionLifetime = std::chrono::minutes(5);

void issue(Server& s, State& st, const Principal& p, const httplib::Request& req,
           httplib::Response& res) {
  auto body = readJsonObject(req, res, EmptyBody::Blank);
  if (!body) return;
  auto asked = optionalText(*body, "scope");
  std::string scope = asked ? asked->value_or("") : "";
  if (scope.empty()) scope = "runtime";
  if (asked && scope != "runtime" && scope != "mobile")
    asked = sv::Error::make(fmt::format("scope \"{}\" is not runtime or mobile", scope));
  if (!asked) {
    writeStatusError(res, 400, "invalid vesk connection request: " + asked.error().message());
    return;
  }
  const MachineRecord* m = runningSandbox(st, p.userId, req, res, "connecting");
  if (!m) return;
  if (st.vesk.serverPublicKey.empty()) {
    auto key = Ed25519Key::generate();
    if (!key) {
      writeStatusError(res, 500, key.error().message());
      return;
    }
    st.vesk.serverPublicKey = key->publicLine();
  }
  VeskConnectionRecord r{.machineId = m->id,
                         .endpoint = s.url() + "/vesk/connect",
                         .assertion = newBase32Id("vsa_", 32),
                         .serverPublicKey = st.vesk.serverPublicKey,
                         .scope = scope,
                         .expiresAt = sv::fromSystemClock(s.clock().now() + kAssertionLifetime)};
  st.vesk.grants.push_back({p.userId, r, false});
  writeJson(res, 201, sv::json::encode(r).value());
}

// Admits an assertion once, while it is valid and its sandbox runs.
void admit(Server& s, State& st, const httplib::Request& req, httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto assertion = textField(*body, "assertion", res);
  if (!assertion) return;
  for (auto& g : st.vesk.grants) {
    if (g.record.assertion != *assertion) continue;
    if (g.used) break;
    g.used = true;
    if (timePointOf(g.record.expiresAt) <= s.clock().now()) break;
    const MachineRecord* m = st.sandboxes[g.userId].machines.find(g.record.machineId);
    if (!m || m->id != g.record.machineId || m->state != "running") {
      writeCodeError(res, 409, "machine_not_running",
                     "the sandbox of this assertion is not running");
      return;
    }
    writeJson(res, 200, {{"machineId", m->id}, {"scope", g.record.scope}});
    return;
  }
  writeStatusError(res, 401, "unknown, used or expired assertion");
}

}  // namespace

void addVeskRoutes(Server& s) {
  s.route(Method::Post, "/v1/machines/([^/]+)/vesk-connections", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    s.store().with([&](State& st) { issue(s, st, *p, req, res); });
  });
  s.route(Method::Post, "/vesk/connect", [&s](const auto& req, auto& res) {
    s.store().with([&](State& st) { admit(s, st, req, res); });
  });
}

}  // namespace devserver
