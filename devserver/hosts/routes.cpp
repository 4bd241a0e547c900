// /v1/admin/hosts: the hosts sandboxes are placed on, turning placement on them on and off,
// and drains; /_dev/hosts and /_dev/drains/fail set up what tests need of them.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "devserver/hosts/handlers.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

// The host a path names; the 404 when there is none.
Outcome<Host*> pathHost(State& st, const Request& req, std::string_view suffix) {
  // pathId reads the path as sent, so a name holding an escaped slash stays one segment. A path
  // that yields no name gets the same 404 as an unknown name, quoting the raw path instead.
  auto name = pathId(req, "/v1/admin/hosts/", suffix);
  Host* h = name ? st.hosts.find(*name) : nullptr;
  if (!h)
    return refuse(statusError(404, fmt::format("no such host: {}", name.value_or(req.rawPath()))));
  return h;
}

// Takes the host after the caller has changed it, and runs syncPlacement before building the
// record, the same order the list and drain handlers keep.
Reply hostReply(State& st, const Host& h, TimePoint now) {
  syncPlacement(st);
  return jsonReply(200, sv::json::encode(hostRecord(st, h, now)).value());
}

// Sets up or changes a host from a /_dev/hosts body; the keys given change, the rest stay
// (or, for a new host, are those of an empty one in the default pool that takes sandboxes).
sv::Error changeHost(State& st, const nlohmann::json& body) {
  // An absent key means "leave as it is" below, so a misspelt one would otherwise change nothing
  // and still be answered 200.
  static const std::set<std::string> kKeys = {
      "name",     "address", "pool",      "cpuClass",       "configured",  "configDisabled",
      "enrolled", "enabled", "reporting", "pressureStalls", "silentFor",   "poolMismatch",
      "vcpus",    "memMiB",  "maxVCPUs",  "maxMemMiB",      "dataTotalGiB"};
  for (const auto& [key, _] : body.items())
    if (!kKeys.contains(key)) return sv::Error::make(fmt::format("unknown key \"{}\"", key));
  sv::Error err;
  // Absent, null, "" and a value of the wrong type all leave name empty here. The !err test on the
  // next line keeps the type error from being replaced by "is required".
  auto name = keepFirstError(optionalText(body, "name"), err).value_or("");
  if (!err && name.empty()) err = sv::Error::make("\"name\" is required");
  if (err) return err;
  Host* h = st.hosts.find(name);
  // All edits go to this copy, which reaches st only after the last check, so a refused body
  // leaves an existing host as it was and adds no new one.
  Host changed;
  if (h) {
    changed = *h;
  } else {
    changed.name = name;
    changed.configured = true;
    // 262144 MiB is 256 GiB, and the 245760 MiB limit is 240 GiB, 16 GiB below it; maxVCPUs is
    // twice vcpus.
    changed.vcpus = 64;
    changed.memMiB = 262144;
    changed.maxVCPUs = 128;
    changed.maxMemMiB = 245760;
    changed.dataTotalGiB = 3576;
  }
  // Each key is paired with the field of the copy it sets. Reading goes on after an error, but err
  // keeps the first, so the order of these loops decides which one is reported. Null leaves a text
  // alone, while "" overwrites it.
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
  // The cast drops fractions of a second: "1.5s" is stored as 1 and "900ms" as 0. Unlike the keys
  // above, a null here is an error.
  if (auto v = keepFirstError(optionalDuration(body, "silentFor"), err))
    changed.silentFor = std::chrono::duration_cast<std::chrono::seconds>(*v);
  // Judges the merged values, so it covers the defaults and a stored host's numbers as well as
  // those in the body.
  if (!err && (changed.vcpus <= 0 || changed.memMiB <= 0))
    err = sv::Error::make("\"vcpus\" and \"memMiB\" must be positive");
  if (err) return err;
  // Applied to the merged value, so a host whose body names no pool goes through poolName too.
  changed.pool = poolName(changed.pool);
  if (h)
    *h = std::move(changed);
  else
    st.hosts.hosts.push_back(std::move(changed));
  // An empty error means success; setDevHost tests the result as a condition.
  return {};
}

}  // namespace

Reply listAdminHosts(Call& c) {
  return c.with([&](State& st) {
    syncPlacement(st);
    // One reading of the clock serves the whole list, so the records are all built for the same
    // moment. syncPlacement likewise runs once, which is why the loop does not go through
    // hostReply.
    auto now = c.server.clock().now();
    sv::json::Value hosts = sv::json::Value::array();
    for (const Host& h : st.hosts.hosts)
      hosts.push_back(sv::json::encode(hostRecord(st, h, now)).value());
    return jsonReply(200, {{"hosts", std::move(hosts)}});
  });
}

Reply updateAdminHost(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  // The outer result says whether the value has the right type, the inner one whether the key was
  // there: {} becomes "is required", while null or "yes" is the type error. Past both checks,
  // **enabled has a value. Other keys are ignored, unlike in changeHost.
  auto enabled = field<bool>(*body, "enabled", Null::Wrong, "\"enabled\" must be a boolean");
  if (enabled && !*enabled) enabled = sv::Error::make("\"enabled\" is required");
  if (!enabled) return statusError(400, "invalid host update: " + enabled.error().message());
  // The body has been judged by now, so a bad body for an unknown host is answered 400, not 404.
  return c.with([&](State& st) -> Reply {
    auto h = pathHost(st, c.req, "");
    if (!h) return h.error();
    (*h)->enabled = **enabled;
    // Turning placement back on is how an operator ends a drain.
    if ((*h)->enabled) st.hosts.drains.erase((*h)->name);
    return hostReply(st, **h, c.server.clock().now());
  });
}

Reply startHostDrain(Call& c) {
  Reply reply = c.with([&](State& st) -> Reply {
    // With this suffix "/v1/admin/hosts/a/drain" yields "a"; without it the segment would be
    // "a/drain", which pathId refuses for its slash.
    auto h = pathHost(st, c.req, "/drain");
    if (!h) return h.error();
    syncPlacement(st);
    startDrain(st, **h, c.server.clock().now());
    return jsonReply(200, sv::json::encode(drainRecord(st, **h)).value());
  });
  // Comes after c.with has returned, so the drain is already in the state when the driver is
  // kicked. It also runs when the reply is the 404.
  c.server.driver().kick();
  return reply;
}

Reply getHostDrain(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto h = pathHost(st, c.req, "/drain");
    if (!h) return h.error();
    syncPlacement(st);
    return jsonReply(200, sv::json::encode(drainRecord(st, **h)).value());
  });
}

Reply setDevHost(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  return c.with([&](State& st) -> Reply {
    if (auto err = changeHost(st, *body)) return statusError(400, "invalid host: " + err.message());
    // changeHost has succeeded, so the name is a non-empty string and the host is in the list,
    // changed or just added; the lookup therefore finds it.
    const std::string name = (*body)["name"];
    return hostReply(st, *st.hosts.find(name), c.server.clock().now());
  });
}

Reply failDevDrains(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  // Both keys are read before the state is touched, so a refused body changes nothing. {} reads as
  // count 0 with an empty message, which sets no failures and the default text.
  auto count = intField(*body, "count");
  if (!count) return count.error();
  auto message = textField(*body, "message");
  if (!message) return message.error();
  c.with([&](State& st) {
    // A negative count is stored as 0: -3 becomes 0.
    st.hosts.drainFailCount = std::max<int64_t>(*count, 0);
    st.hosts.drainFailMessage =
        message->empty() ? "injected failure: the sandbox did not move" : *message;
  });
  return noContent();
}

}  // namespace devserver
