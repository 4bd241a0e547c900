// The devserver as its command line asks for it: the options, their help, and a server built
// from them that serves on a thread of its own. main() and the in-process tests share it, so
// both start the same server.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devserver/access/ssh/sshd_process.h"
#include "devserver/accounts/accounts.h"
#include "devserver/core/clock.h"
#include "devserver/http/server.h"
#include "devserver/machines/operations.h"
#include "internal/error.h"

namespace devserver {

struct LaunchOptions {
  int port = 0;
  std::optional<TlsFiles> tls;
  AccountSettings accounts;
  int seedMachines = 0;
  std::string dataDir;  // empty: a fresh temporary directory, removed at the end
  Timing timing;
  std::optional<TimePoint> fakeStart;
  std::string sshUser;
  std::string sshd = kDefaultSshd;  // empty: start none
  bool publicPorts = true;
  bool help = false;
};

// One command-line option. The one table of them drives parsing, --help and the check of the
// options listed in README.md.
struct OptionSpec {
  std::string_view name;       // "--port"
  std::string_view valueName;  // "N"; empty for --help, which takes no value
  // The help, which may run over several lines ('\n' breaks them); "{default}" stands for
  // defaultText.
  std::string_view help;
  // How README.md's table begins the option's default; empty when it lists none.
  std::string_view defaultText;
  // Takes the value given; the error's message is what the user is told.
  sv::Error (*set)(LaunchOptions& o, std::string_view name, std::string_view value);
};

std::span<const OptionSpec> launchOptionTable();
// The --help text.
std::string launchUsage();

// Parses the arguments after the program name: "--name value" and "--name=value", and --help
// or -h, which sets help.
sv::Result<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args);

class DataDir;

// A server built, bound and serving on a thread of its own, as main() runs it; stopped when
// the object goes.
class RunningServer {
 public:
  // Builds the server as opts say, binds it and starts serving. notice gets what the user
  // should be told on start (e.g. that there is no sshd), before binding. ended runs on the
  // serving thread when serving ends, by stop() or because accepting failed.
  static sv::Result<std::unique_ptr<RunningServer>> start(
      const LaunchOptions& opts, const std::function<void(const std::string&)>& notice = {},
      std::function<void()> ended = {});
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://...".
  const std::string& url() const { return server_->url(); }
  int port() const { return port_; }
  const std::filesystem::path& dataPath() const;
  Server& server() { return *server_; }

  // Ends serving and waits for the serving thread; false when accepting connections failed.
  // Later calls return the same.
  bool stop();

 private:
  RunningServer() = default;

  std::unique_ptr<DataDir> data_;  // outlives the server, whose files are in it
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::function<void()> ended_;
  std::thread serving_;
  bool served_ = true;
};

}  // namespace devserver
