/*
 * Turns a JSON object into a Fault and keeps the list that requests are matched against.
 * parseFault checks the fields one by one, then their combinations, and stops at the first error.
 * The list is guarded by one mutex, and take() finds a fault and counts down its uses under a
 * single lock, so two requests cannot both get the last use.
 */
#include "devserver/faults.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "internal/ascii.h"

namespace devserver {
namespace {

// Longer than any test waits, short enough that a typo cannot hang a run for good.
constexpr int kMaxDelayMs = 10 * 60 * 1000;

// A missing key gives def; null or 3.0 is an error. The value is read as long long, so 4294967297
// fails the range check instead of being narrowed to 1.
sv::Result<int> intField(const nlohmann::json& j, const char* key, int def, int lo, int hi) {
  auto it = j.find(key);
  if (it == j.end()) return def;
  if (!it->is_number_integer()) return sv::Error::make(fmt::format("{} must be an integer", key));
  auto v = it->get<long long>();
  if (v < lo || v > hi)
    return sv::Error::make(fmt::format("{} must be between {} and {}", key, lo, hi));
  return static_cast<int>(v);
}

}  // namespace

sv::Result<Fault> parseFault(const nlohmann::json& j) {
  static constexpr std::string_view kKeys[] = {"path",    "method", "status", "count",
                                               "delayMs", "body",   "drop"};
  // Refusing unknown keys keeps a misspelt one from silently leaving its field at the default.
  for (const auto& [key, _] : j.items())
    if (std::ranges::find(kKeys, key) == std::end(kKeys))
      return sv::Error::make(fmt::format("unknown key {}", nlohmann::json(key).dump()));

  Fault f;
  auto path = j.find("path");
  if (path == j.end() || !path->is_string() || !path->get<std::string>().starts_with("/"))
    return sv::Error::make("path must be a text beginning with /");
  f.path = path->get<std::string>();
  // Otherwise a fault could match the very DELETE that clears the faults.
  if (f.path.starts_with("/_dev/")) return sv::Error::make("faults cannot apply to /_dev/ paths");

  if (auto m = j.find("method"); m != j.end()) {
    if (!m->is_string()) return sv::Error::make("method must be a text");
    f.method = sv::upperASCII(m->get<std::string>());
  }

  auto status = intField(j, "status", 0, 0, 599);
  if (!status) return status.error();
  if (*status != 0 && *status < 200) return sv::Error::make("status must be 0 or 200 to 599");
  f.status = *status;

  auto count = intField(j, "count", 1, 1, 1 << 30);
  if (!count) return count.error();
  f.count = *count;

  auto delay = intField(j, "delayMs", 0, 0, kMaxDelayMs);
  if (!delay) return delay.error();
  f.delay = std::chrono::milliseconds(*delay);

  if (auto b = j.find("body"); b != j.end()) {
    if (!b->is_string()) return sv::Error::make("body must be a text");
    f.body = b->get<std::string>();
  }
  if (auto d = j.find("drop"); d != j.end()) {
    if (!d->is_boolean()) return sv::Error::make("drop must be true or false");
    f.drop = d->get<bool>();
  }

  // body is optional, so even an empty text counts as given. A delay may stand alone or go with
  // either a status or drop.
  if (f.body && f.status == 0) return sv::Error::make("body needs a status");
  if (f.drop && f.status != 0) return sv::Error::make("drop and status exclude each other");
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

std::optional<Fault> Faults::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mu_);
  // The earliest added match wins: of two faults for one path, the first with count 2, the second
  // is first used by the third request. An empty method matches any.
  auto it = std::ranges::find_if(faults_, [&](const Fault& f) {
    return f.path == path && (f.method.empty() || f.method == method);
  });
  if (it == faults_.end()) return std::nullopt;
  // Copied first, since the erase destroys the entry.
  Fault used = *it;
  if (--it->count == 0) faults_.erase(it);
  return used;
}

}  // namespace devserver
