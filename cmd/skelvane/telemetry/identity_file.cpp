// telemetry.json: the installation's anonymous ID and the user it has been linked to.
#include "cmd/skelvane/core/json_file.h"
#include "cmd/skelvane/telemetry/telemetry.h"
#include "internal/json.h"
#include "internal/posthog/posthog.h"
#include "internal/private_files.h"
#include "internal/record.h"

namespace skelvane {

std::string telemetryPath(const std::string& configDir) {
  return configDir + "/telemetry.json";
}

loadedTelemetry loadTelemetry(const std::string& configDir) {
  auto stored = readJSONFile<telemetryState>(telemetryPath(configDir));
  if (stored && *stored && !(*stored)->anonymousId.empty()) return {**stored, false};
  telemetryState fresh{.anonymousId = sv::posthog::NewUUID()};
  saveTelemetry(configDir, fresh.anonymousId, fresh.userId, fresh.merged);
  return {fresh, true};
}

// Compact, unlike the program's other state files: nobody is meant to read this one.
void saveTelemetry(const std::string& configDir, const std::string& anonymousId, int64_t userId,
                   bool merged) {
  auto doc = sv::json::encode(telemetryState{anonymousId, userId, merged});
  if (!doc) return;
  auto text = sv::json::marshal(*doc);
  if (!text) return;
  (void)sv::writeFileAtomic(telemetryPath(configDir), *text + "\n", 0600);
}

}  // namespace skelvane
