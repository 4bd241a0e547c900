// The per-process application context. Everything a command touches outside itself goes
// through it, so tests can run commands in-process with their own streams, clock and hooks.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context.h"
#include "internal/error.h"
#include "internal/flags.h"
#include "internal/http_client.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/client.h"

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
  std::function<sv::Error(const std::string&)> openBrowser;
  std::function<sv::Error(const std::string&, const std::vector<std::string>&)> execSSH;
  std::string sshBinary, moshBinary;

  std::string serverFlag;
  std::string caCert;
  bool insecure = false;

  std::unique_ptr<sv::HttpClient> hc;
  std::shared_ptr<skelvaneapi::Client> api;

  std::string telemetryHost;
  std::string telemetryKey;
  bool telemetrySent = false;
  std::vector<std::unique_ptr<sv::FlagSet>> flagSets;
  sv::Time started;

  std::ostream& out() { return *stdout_; }
  std::ostream& err() { return *stderr_; }

  // Flag sets (flagsets.cpp).
  sv::FlagSet& newFlagSet(std::string name);
  void globalFlags(sv::FlagSet& fs);
};

// A command handler: the command's context and the arguments after its word.
using Handler = sv::Error (*)(app&, const sv::Context&, const std::vector<std::string>&);

}  // namespace skelvane
