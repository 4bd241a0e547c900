/*
 * Turns a test's JSON into a checked fault and keeps a queue of such faults for requests to use
 * up. Parsing checks each key on its own first, then the combinations, and stops at the first
 * problem. The queue trusts those checks: matching compares methods exactly because parsing
 * upper-cased them, and counting down relies on a count of at least 1. Adding, clearing and taking
 * share one mutex.
 */
#include "devserver/testing/faults.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "devserver/http/json_body.h"
#include "internal/ascii.h"

namespace devserver {
namespace {

// Longer than any test waits, short enough that a typo cannot hang a run for good.
constexpr int kMaxDelayMs = 10 * 60 * 1000;

// Every key of a fault is checked strictly: null is as wrong as any other stray value.
template <class T>
sv::Result<std::optional<T>> strict(const nlohmann::json& j, const char* key,
                                    std::string_view what) {
  return field<T>(j, key, Null::Wrong, fmt::format("{} must be {}", key, what));
}

// An absent key gives def. The range is checked while the value is still 64 bits wide, so
// 4294967297 is refused instead of being narrowed to 1.
sv::Result<int> faultIntField(const nlohmann::json& j, const char* key, int def, int lo, int hi) {
  auto v = strict<int64_t>(j, key, "an integer");
  if (!v) return v.error();
  if (!*v) return def;
  if (**v < lo || **v > hi)
    return sv::Error::make(fmt::format("{} must be between {} and {}", key, lo, hi));
  return static_cast<int>(**v);
}

}  // namespace

sv::Result<Fault> parseFault(const nlohmann::json& j) {
  static constexpr std::string_view kKeys[] = {"path",    "method", "status", "count",
                                               "delayMs", "body",   "drop"};
  // Dumping the key as JSON quotes and escapes it, so an empty or odd key still shows in the
  // message.
  for (const auto& [key, _] : j.items())
    if (std::ranges::find(kKeys, key) == std::end(kKeys))
      return sv::Error::make(fmt::format("unknown key {}", nlohmann::json(key).dump()));

  Fault f;
  auto path = strict<std::string>(j, "path", "a text beginning with /");
  if (!path) return path.error();
  if (!*path || !(*path)->starts_with("/"))
    return sv::Error::make("path must be a text beginning with /");
  f.path = **path;
  // Keeps the controls themselves reachable: a fault on /_dev/faults could otherwise block the
  // request that clears it.
  if (f.path.starts_with("/_dev/")) return sv::Error::make("faults cannot apply to /_dev/ paths");

  auto method = strict<std::string>(j, "method", "a text");
  if (!method) return method.error();
  f.method = sv::upperASCII(method->value_or(""));

  auto status = faultIntField(j, "status", 0, 0, 599);
  if (!status) return status.error();
  // The range above has to let 0 in, so 1 to 199 are refused separately: 150 passes the first
  // check and fails here.
  if (*status != 0 && *status < 200) return sv::Error::make("status must be 0 or 200 to 599");
  f.status = *status;

  auto count = faultIntField(j, "count", 1, 1, 1 << 30);
  if (!count) return count.error();
  f.count = *count;

  auto delay = faultIntField(j, "delayMs", 0, 0, kMaxDelayMs);
  if (!delay) return delay.error();
  f.delay = std::chrono::milliseconds(*delay);

  auto body = strict<std::string>(j, "body", "a text");
  if (!body) return body.error();
  f.body = *body;
  auto drop = strict<bool>(j, "drop", "true or false");
  if (!drop) return drop.error();
  f.drop = drop->value_or(false);

  if (f.body && f.status == 0) return sv::Error::make("body needs a status");
  if (f.drop && f.status != 0) return sv::Error::make("drop and status exclude each other");
  // A delay alone is enough: delayMs 500 with status 0 passes, while a lone path ends here.
  if (!f.drop && f.status == 0 && f.delay.count() == 0)
    return sv::Error::make("fault does nothing: give status, delayMs or drop");
  return f;
}

void Faults::add(Fault f) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(f));
}

void Faults::clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Finding and counting down happen under one lock, so two requests cannot both use a fault's last
// count. The oldest match wins. The copy is made before the countdown because erase destroys the
// entry: with count 2, the first call leaves 1 and the second removes the fault.
std::optional<Fault> Faults::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(faults_, [&](const Fault& f) {
    return f.path == path && (f.method.empty() || f.method == method);
  });
  if (it == faults_.end()) return std::nullopt;
  Fault used = *it;
  if (--it->count == 0) faults_.erase(it);
  return used;
}

}  // namespace devserver
