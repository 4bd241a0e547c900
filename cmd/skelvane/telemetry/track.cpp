// Sending the usage event of a command, and keeping the identity it is sent under.
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <ostream>

#include "cmd/skelvane/frame/build_settings.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/session.h"
#include "cmd/skelvane/frame/version.h"
#include "cmd/skelvane/telemetry/telemetry.h"
#include "internal/expiring_context.h"
#include "internal/flags.h"
#include "internal/http_client.h"
#include "internal/posthog/posthog.h"
#include "pkg/skelvaneapi/errors.h"

namespace skelvane {
namespace {

// How long a command's exit may wait for its event: a missing network costs no more.
constexpr std::chrono::milliseconds kSendLimit{1500};

constexpr const char* kLib = "skelvane-cli";

constexpr const char* kNotice =
    "skelvane sends usage data (command names and outcomes, never arguments) to help improve "
    "it;\nset SKELVANE_NO_TELEMETRY=1 or DO_NOT_TRACK=1 to turn it off.\n";

// The same for the same key on every machine, and no way back to the key.
std::string keyDistinctID(const std::string& key) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "key_";
  for (int i = 0; i < 8; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 0xf];
  }
  return out;
}

// What kind of failure ended the command; empty for success and for a help request.
std::string errorType(const sv::Error& err) {
  if (!err || err.is<sv::HelpSignal>()) return "";
  if (err.is<skelvaneapi::APIError>()) return "api";
  if (err.is<usageError>()) return "usage";
  if (err.is<exitStatusError>()) return "exit_status";
  if (err.is<sv::CanceledError>()) return "cancelled";
  return "cli";
}

// In milliseconds, not nanoseconds: a start left at the zero time is two thousand years ago.
int64_t millisSince(const sv::Time& start, const sv::Time& now) {
  int64_t sec = now.sec - start.sec;
  int64_t nsec = int64_t{now.nsec} - start.nsec;
  if (nsec < 0) nsec += 1'000'000'000, --sec;
  return sec * 1000 + nsec / 1'000'000;
}

nlohmann::json commandProperties(app& a, const std::vector<std::string>& args,
                                 const sv::Error& err, int status) {
  const commandWords words = describeArgs(args);
  nlohmann::json p = nlohmann::json::object();
  p["command"] = words.command;
  if (!words.subcommand.empty()) p["subcommand"] = words.subcommand;
  const std::vector<std::string> flags = usedFlags(a);
  p["flags"] = flags.empty() ? nlohmann::json(nullptr) : nlohmann::json(flags);
  const std::string type = errorType(err);
  p["success"] = type.empty();
  p["exit_code"] = status;
  p["duration_ms"] = millisSince(a.started, a.now());
  p["cli_version"] = kVersion;
  p["os"] = kOS;
  p["arch"] = kArch;
  p["ci"] = !a.getenv("CI").empty();
  p["agent"] = agentName(a.getenv);
  p["auth_kind"] = authKind(a);
  p["$lib"] = kLib;
  p["$lib_version"] = kVersion;
  // Only the process's own standard output can be a terminal; a stream a caller gave is not.
  if (a.stdout_ == &std::cout) p["tty"] = isatty(STDOUT_FILENO) == 1;
  if (!type.empty()) {
    p["error_type"] = type;
    if (type == "api") p["error_code"] = skelvaneapi::ErrorCode(err);
  }
  return p;
}

}  // namespace

void trackCommand(app& a, const std::vector<std::string>& args, const sv::Error& err,
                  int status) {
  if (a.telemetrySent || a.telemetryKey.empty() || telemetryDisabled(a.getenv)) return;
  a.telemetrySent = true;

  std::string server = telemetryServer(a);
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (server != settings::defaultServer) return;

  auto [state, created] = loadTelemetry(a.configDir);
  if (created && a.stderr_ == &std::cerr && isatty(STDERR_FILENO) == 1) {
    a.err() << kNotice;
    a.err().flush();
  }

  const std::string key = a.service.apiKey();
  const auto& me = a.service.me;
  if (key.empty() && me && me->UserID != state.userId) {
    // Another user on this installation starts an anonymous history of their own.
    if (state.userId != 0) state.anonymousId = sv::posthog::NewUUID();
    state.userId = me->UserID;
    state.merged = false;
  }

  nlohmann::json props = commandProperties(a, args, err, status);
  std::string distinctID;
  if (!key.empty()) {
    distinctID = keyDistinctID(key);
  } else if (state.userId != 0) {
    distinctID = std::to_string(state.userId);
  } else {
    distinctID = state.anonymousId;
  }
  if (!key.empty() || state.userId == 0) props["$process_person_profile"] = false;

  std::vector<sv::posthog::Event> events = {{.Name = "cli_command",
                                             .DistinctID = distinctID,
                                             .UUID = sv::posthog::NewUUID(),
                                             .Timestamp = a.now(),
                                             .Properties = std::move(props)}};
  const bool identify = key.empty() && state.userId != 0 && !state.merged;
  if (identify) {
    events.push_back({.Name = "$identify",
                      .DistinctID = distinctID,
                      .UUID = sv::posthog::NewUUID(),
                      .Timestamp = a.now(),
                      .Properties = nlohmann::json{{"$anon_distinct_id", state.anonymousId},
                                                   {"$lib", kLib}}});
  }

  bool sent = false;
  // A client of its own: the command's may carry --ca-cert or --insecure-skip-verify, which
  // are about the service, not the analytics endpoint.
  sv::HttpOptions opts;
  opts.getenv = a.getenv;
  if (auto client = sv::HttpClient::create(std::move(opts))) {
    // A context of its own: the command's may already be cancelled (an interrupted command
    // still reports), and its limits are not ours.
    sv::ExpiringContext limit(kSendLimit);
    sent = !sv::posthog::sendAll(limit.ctx, client->get(), a.telemetryHost, a.telemetryKey, false,
                                 nullptr, events);
  }

  const std::string command = describeArgs(args).command;
  if (!err && (command == "logout" || (command == "login" && !key.empty()))) {
    saveTelemetry(a.configDir, sv::posthog::NewUUID(), 0, false);
  } else if (identify && sent) {
    saveTelemetry(a.configDir, state.anonymousId, state.userId, true);
  } else if (created || me) {
    saveTelemetry(a.configDir, state.anonymousId, state.userId, state.merged);
  }
}

}  // namespace skelvane
