// What a usage event says about the run's surroundings, and whether there is to be one.
#include "cmd/skelvane/core/creds.h"
#include "cmd/skelvane/core/session.h"
#include "cmd/skelvane/telemetry/telemetry.h"
#include "internal/ascii.h"
#include "internal/text.h"

namespace skelvane {
namespace {

bool optedOut(std::string_view value) {
  const std::string v = sv::lowerASCII(sv::trimSpace(value));
  return !v.empty() && v != "0" && v != "false";
}

// The stored sign-in; one that cannot be read counts as none.
std::optional<Credentials> storedCredentials(const app& a) {
  auto creds = credStore(a.configDir).Load();
  return creds ? *creds : std::nullopt;
}

}  // namespace

bool telemetryDisabled(const envLookup& getenv) {
  return optedOut(getenv("DO_NOT_TRACK")) || optedOut(getenv("SKELVANE_NO_TELEMETRY"));
}

std::string telemetryServer(app& a) {
  if (const auto* api = a.service.builtClient()) return api->BaseURL;
  if (!a.service.apiKey().empty()) return a.service.serverURL(std::nullopt);
  return a.service.serverURL(storedCredentials(a));
}

std::string authKind(app& a) {
  if (!a.service.apiKey().empty()) return "api_key";
  return storedCredentials(a) ? "session" : "none";
}

std::string agentName(const envLookup& getenv) {
  if (!getenv("CLAUDECODE").empty()) return "claude-code";
  if (!getenv("CURSOR_TRACE_ID").empty()) return "cursor";
  if (!getenv("CODEX_SANDBOX").empty()) return "codex";
  return "";
}

}  // namespace skelvane
