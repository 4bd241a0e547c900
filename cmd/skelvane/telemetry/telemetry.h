// The usage event each command sends: which command ran, the names of the flags it was given
// and its outcome, never an argument or a value. It goes only to the default server's
// analytics project, and never when the person has turned it off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/error.h"
#include "internal/record_fields.h"

namespace skelvane {

using envLookup = std::function<std::string(std::string_view)>;

// DO_NOT_TRACK or SKELVANE_NO_TELEMETRY set to anything but "", "0" or "false" (any case,
// blanks around it ignored).
bool telemetryDisabled(const envLookup& getenv);

// telemetry.json in the state directory: who this installation is to the analytics project.
struct telemetryState {
  std::string anonymousId;  // a version-4 UUID
  int64_t userId = 0;       // the signed-in user, once known
  bool merged = false;      // an accepted identify event linked anonymousId to userId
};
std::string telemetryPath(const std::string& configDir);

struct loadedTelemetry {
  telemetryState state;
  bool created = false;  // there was no usable file: this state is new (and saved already)
};
// The stored identity; a missing, unreadable or broken file is replaced by a new one.
loadedTelemetry loadTelemetry(const std::string& configDir);
// Writes the identity file; failures are ignored.
void saveTelemetry(const std::string& configDir, const std::string& anonymousId, int64_t userId,
                   bool merged);

// The command word and subcommand word of a command line (either may be empty): only words
// of the program's own vocabulary are ever reported, "unknown" or "other" for the rest.
struct commandWords {
  std::string command;
  std::string subcommand;
};
commandWords describeArgs(const std::vector<std::string>& args);
// The names of the flags set on the command line, over all flag sets in creation order.
std::vector<std::string> usedFlags(const app& a);
// The server this command used or would have used.
std::string telemetryServer(app& a);
// "api_key", "session" or "none".
std::string authKind(app& a);
// The coding agent running the program: "claude-code", "cursor", "codex" or "".
std::string agentName(const envLookup& getenv);

// Sends this process's usage event (at most one per process; later calls do nothing) and
// keeps the identity file. args are the arguments after the program name. Blocks for at most
// 1.5 seconds; nothing of it is ever reported, except a one-time notice on a terminal.
void trackCommand(app& a, const std::vector<std::string>& args, const sv::Error& err,
                  int status);

}  // namespace skelvane

template <>
struct sv::json::Fields<skelvane::telemetryState> {
  using T = skelvane::telemetryState;
  static constexpr auto list =
      std::make_tuple(field("anonymousId", &T::anonymousId),
                      field("userId", &T::userId, omitEmpty), field("merged", &T::merged, omitEmpty));
};
