// The per-process application context. Everything a command touches outside itself goes
// through it, so tests can run commands in-process with their own streams, clock and hooks.
// The service side lives in its session.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/session.h"
#include "cmd/skelvane/frame/build_settings.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/flags.h"
#include "internal/time.h"

namespace skelvane {

struct app {
  // The standard streams carry a trailing underscore: the unadorned names are C macros.
  std::ostream* stdout_ = nullptr;
  std::ostream* stderr_ = nullptr;
  std::istream* stdin_ = nullptr;  // null: the process's standard input
  std::function<sv::Result<std::string>(const std::string&)> prompt;
  std::function<std::string(std::string_view)> getenv;
  std::function<std::string()> localUser;
  std::string configDir;
  std::function<sv::Time()> now;
  // Every wait of a command that is not a network call; null means a real sleep.
  std::function<sv::Error(const sv::Context&, std::chrono::nanoseconds)> sleep;
  std::function<sv::Error(const std::string&)> openBrowser;
  std::function<sv::Error(const std::string&, const std::vector<std::string>&)> execSSH;
  std::string sshBinary, moshBinary;

  // The overall limit of one request to the service; a remote command's own time limit is
  // added to it for that request.
  std::chrono::milliseconds httpTimeout = std::chrono::seconds(120);

  // Where the usage event of a command goes; an empty key sends none. Sent marks that this
  // process has sent (or tried to send) its event.
  std::string telemetryHost = settings::telemetryHost;
  std::string telemetryKey = settings::telemetryKey;
  bool telemetrySent = false;

  // Global flags.
  std::string serverFlag;
  std::string caCert;
  bool insecure = false;

  // The arguments after the program name, for the usage event sent before a hand-over to ssh.
  std::vector<std::string> args;
  std::vector<std::unique_ptr<sv::FlagSet>> flagSets;
  sv::Time started;
  session service{*this};

  std::ostream& out() { return *stdout_; }
  std::ostream& err() { return *stderr_; }
  // Waits d through the sleep hook, else for real; ends early with the cancellation error.
  sv::Error wait(const sv::Context& ctx, std::chrono::nanoseconds d) {
    return sleep ? sleep(ctx, d) : ctx.sleep(d);
  }

  // Tells the person, once, which lock a command is waiting for.
  std::function<void(const std::string& path)> lockNotice();

  // A flag set for a command (or the program) that lives as long as the app.
  sv::FlagSet& newFlagSet(std::string name);
  // Defines the global flags on fs.
  void globalFlags(sv::FlagSet& fs);
};

}  // namespace skelvane
