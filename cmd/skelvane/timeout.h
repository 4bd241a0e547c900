// Timeouts, auto-pause and metadata labels of sandboxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/app.h"
#include "internal/context.h"
#include "internal/duration.h"
#include "internal/error.h"
#include "internal/flags.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// "pauses in 29m58s (at 14:32)", "is deleted now (due 14:32)", or "none".
std::string timeoutText(const skelvaneapi::Machine& m, const sv::Time& now);
// "after 30m idle", with " (paused for idleness at 14:32)" once it paused itself; or "off".
std::string autoSuspendText(const skelvaneapi::Machine& m, const sv::Time& now);

// "web: pauses in 29m59s (at 14:32)" or "web: no timeout", with a line feed.
void writeTimeout(std::ostream& out, const skelvaneapi::Machine& m, const sv::Time& now);

// Whole seconds, rounded up: 1ns gives 1, 1.5s gives 2.
int64_t timeoutSeconds(std::chrono::nanoseconds d);

// "k1=v1,k2=v2" in ascending byte order of the keys; empty for no labels.
std::string metadataString(const std::map<std::string, std::string>& m);

// A repeatable key=value flag; a repeated key keeps its last value.
class metaFlag : public sv::FlagValue {
 public:
  std::map<std::string, std::string> values;

  std::string string() const override { return metadataString(values); }
  // Splits at the first "="; the value may be empty or hold more "=".
  sv::Error set(std::string_view s) override;
};

sv::Error cmdTimeout(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdAutoSuspend(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdWake(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

}  // namespace skelvane
