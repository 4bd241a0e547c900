// Vesk runtime connections: POST /v1/machines/{id}/vesk-connections issues a one-time
// assertion, and POST /vesk/connect (the endpoint the answer names) admits it once.
#include <fmt/format.h>

#include <chrono>

#include "devserver/access/handlers.h"
#include "devserver/access/ssh/ssh_ca.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"

namespace devserver {
namespace {

constexpr auto kVeskAssertionLifetime = std::chrono::minutes(5);

}  // namespace

Reply createVeskConnection(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto body = readJsonObject(c.req, EmptyBody::Blank);
    if (!body) return body.error();
    // A missing or empty scope becomes "runtime". An unsupported one, say "desktop", is turned
    // into an error in asked, so it shares the 400 reply below with a scope that could not be
    // read.
    auto asked = optionalText(*body, "scope");
    std::string scope = asked ? asked->value_or("") : "";
    if (scope.empty()) scope = "runtime";
    if (asked && scope != "runtime" && scope != "mobile")
      asked = sv::Error::make(fmt::format("scope \"{}\" is not runtime or mobile", scope));
    if (!asked)
      return statusError(400, "invalid vesk connection request: " + asked.error().message());
    int64_t userId = c.caller().userId;
    auto m = runningSandbox(st, userId, c.req, "connecting");
    if (!m) return m.error();
    // The first connection makes the key and later ones reuse it, so their answers agree. If
    // generation fails the field stays empty and the next request tries again.
    if (st.vesk.serverPublicKey.empty()) {
      auto key = Ed25519Key::generate();
      if (!key) return statusError(500, key.error().message());
      st.vesk.serverPublicKey = key->publicLine();
    }
    VeskConnectionRecord r{
        .machineId = (*m)->id,
        .endpoint = c.server.url() + "/vesk/connect",
        .assertion = newBase32Id("vsa_", 32),
        .serverPublicKey = st.vesk.serverPublicKey,
        .scope = scope,
        .expiresAt = sv::fromSystemClock(c.server.clock().now() + kVeskAssertionLifetime)};
    // The grant keeps the user ID because admission looks the sandbox up by it and takes only the
    // assertion from its request.
    st.vesk.grants.push_back({userId, r, false});
    return jsonReply(201, sv::json::encode(r).value());
  });
}

// Admits an assertion once, while it is valid and its sandbox runs.
Reply admitVeskConnection(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto body = readJsonObject(c.req);
    if (!body) return body.error();
    auto assertion = textField(*body, "assertion");
    if (!assertion) return assertion.error();
    for (auto& g : st.vesk.grants) {
      if (g.record.assertion != *assertion) continue;
      // Leaving the loop reaches the same 401 as an unknown assertion, so the answer does not tell
      // the cases apart.
      if (g.used) break;
      // Marked before the checks below, so an attempt that fails them spends the assertion too:
      // after a 409, a retry gets 401.
      g.used = true;
      // The end itself is too late: issued at 12:00:00, an assertion is refused from 12:05:00 on.
      if (timePointOf(g.record.expiresAt) <= c.server.clock().now()) break;
      const MachineRecord* m = st.sandboxesOf(g.userId).machines.find(g.record.machineId);
      if (!m || m->id != g.record.machineId || m->state != "running")
        return codeError(409, "machine_not_running",
                         "the sandbox of this assertion is not running");
      return jsonReply(200, {{"machineId", m->id}, {"scope", g.record.scope}});
    }
    return statusError(401, "unknown, used or expired assertion");
  });
}

}  // namespace devserver
