// Timeouts, auto-pause and metadata labels of sandboxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/error.h"
#include "internal/flags.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// "pauses in 29m58s (at 14:32)", "is deleted now (due 14:32)", or "none".
std::string timeoutText(const skelvaneapi::Machine& m, const sv::Time& now);
// "after 30m idle", with " (paused for idleness at 14:32)" once it paused itself; or "off".
std::string autoSuspendText(const skelvaneapi::Machine& m, const sv::Time& now);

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

}  // namespace skelvane
