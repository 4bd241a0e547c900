// The per-process application context. Everything a command touches outside itself goes
// through it, so tests can run commands in-process with their own streams, clock and hooks.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/creds.h"
#include "cmd/skelvane/guestuser.h"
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
  // Every wait of a command that is not a network call; null means a real sleep.
  std::function<sv::Error(const sv::Context&, std::chrono::nanoseconds)> sleep;
  std::function<sv::Error(const std::string&)> openBrowser;
  std::function<sv::Error(const std::string&, const std::vector<std::string>&)> execSSH;
  std::string sshBinary, moshBinary;

  std::string serverFlag;
  std::string caCert;
  bool insecure = false;

  std::unique_ptr<sv::HttpClient> hc;
  std::shared_ptr<skelvaneapi::Client> api;
  std::shared_ptr<tokenSource> ts;

  std::string telemetryHost;
  std::string telemetryKey;
  bool telemetrySent = false;
  std::vector<std::unique_ptr<sv::FlagSet>> flagSets;
  sv::Time started;
  std::optional<skelvaneapi::Me> me;

  std::ostream& out() { return *stdout_; }
  std::ostream& err() { return *stderr_; }
  // Waits d through the sleep hook, else for real; ends early with the cancellation error.
  sv::Error wait(const sv::Context& ctx, std::chrono::nanoseconds d) {
    return sleep ? sleep(ctx, d) : ctx.sleep(d);
  }

  // Flag sets (flagsets.cpp).
  sv::FlagSet& newFlagSet(std::string name);
  void globalFlags(sv::FlagSet& fs);

  // Server and clients (api_client.cpp, http.cpp).
  // The server: --server, SKELVANE_SERVER, SKELVANE_API_URL, the stored one, the default.
  std::string serverURL(const std::optional<Credentials>& creds);
  // The process's one HTTP client, built on first use.
  sv::Result<sv::HttpClient*> httpClient();
  // SKELVANE_API_KEY without surrounding white space.
  std::string apiKey();
  // The process's API client: with the API key when one is set, else over the stored sign-in.
  sv::Result<skelvaneapi::Client*> client();
  // Runs op with the client; once more after a forced refresh when it was refused with 401.
  sv::Error call(const sv::Context& ctx, const std::function<sv::Error(skelvaneapi::Client&)>& op);

  // Sandbox lookup (machines.cpp).
  // Every sandbox of the user.
  sv::Result<std::vector<skelvaneapi::Machine>> listMachines(const sv::Context& ctx);
  // The sandbox a user's ID or name means: asked for directly when the reference allows it,
  // else (or when that finds nothing) looked up in the whole list.
  sv::Result<skelvaneapi::Machine> resolve(const sv::Context& ctx, const std::string& ref);
  // The sandbox an ID or name means, looked up in the whole list.
  sv::Result<skelvaneapi::Machine> resolveListed(const sv::Context& ctx, const std::string& ref);
  // The name of the snapshot the sandbox was created from; empty when there is none or it
  // cannot be fetched.
  std::string snapshotName(const sv::Context& ctx, const skelvaneapi::Machine& m);

  // Snapshots (snapshots.cpp).
  sv::Result<std::vector<skelvaneapi::Snapshot>> listSnapshots(const sv::Context& ctx);
  // Sandbox ID to name for all of the user's sandboxes; empty when the listing fails.
  std::map<std::string, std::string> machineNames(const sv::Context& ctx);

  // The Linux user of a new sandbox (guestuser.cpp).
  // The local account name: localUser when set, else the operating system's, else USER or
  // USERNAME; empty when none is known.
  std::string localUsername();
  // The user to ask for: the --user value when given (refused unless valid), else the local
  // account name made valid, or nothing.
  sv::Result<GuestUserChoice> guestUserFor(const std::string& flag);

  // The mutation driver (mutate.cpp). request sends the change with the idempotency key it
  // is given. last receives the last operation known, even when an error is returned.
  using MutationRequest = std::function<sv::Result<skelvaneapi::Operation>(skelvaneapi::Client&,
                                                                           const std::string& key)>;
  sv::Error mutate(const sv::Context& ctx, const std::string& fingerprint, const std::string& name,
                   bool noWait, const MutationRequest& request,
                   skelvaneapi::Operation* last = nullptr);
  // Prints the sandbox an operation left as a one-row table, reading it when the operation
  // does not carry it.
  sv::Result<skelvaneapi::Machine> printMachineAfter(const sv::Context& ctx,
                                                     const skelvaneapi::Operation& op);
};

// White space and trailing slashes removed; "https://" added when there is no scheme.
std::string normalizeServer(std::string_view s);

// A command handler: the command's context and the arguments after its word.
using Handler = sv::Error (*)(app&, const sv::Context&, const std::vector<std::string>&);

}  // namespace skelvane
