// skelvane-devserver: a local stand-in for the hosted service, for trying the program
// and for end-to-end tests.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/http/server.h"
#include "devserver/machines/seed.h"
#include "internal/context.h"
#include "internal/duration.h"
#include "internal/time.h"

namespace {

constexpr const char* kUsage =
    "Usage: skelvane-devserver [--port N] [--tls-cert FILE --tls-key FILE] [account options]\n"
    "\n"
    "Serves a local stand-in for the skelvane service on 127.0.0.1 until interrupted.\n"
    "The first line of output is \"skelvane-devserver listening on URL\".\n"
    "\n"
    "Options:\n"
    "  --port N                  port to listen on; 0 (the default) picks a free one\n"
    "  --tls-cert FILE           serve HTTPS with this PEM certificate (needs --tls-key)\n"
    "  --tls-key FILE            the PEM private key of --tls-cert\n"
    "  --access-ttl DURATION     lifetime of access tokens (default 15m)\n"
    "  --refresh-ttl DURATION    lifetime of refresh tokens (default 720h)\n"
    "  --refresh-delay DURATION  wait this long before answering each refresh (default 0)\n"
    "  --device-interval N       seconds between device sign-in polls (default 1)\n"
    "  --device-approve-after N  device polls answered as pending before approval (default 2)\n"
    "  --seed-machines N         give the demo user N sandboxes, box-1 to box-N (default 0)\n"
    "  --data-dir DIR            keep the files of sandboxes and snapshots under DIR\n"
    "                            (default: a fresh temporary directory, removed at exit)\n"
    "  --op-queued DURATION      how long operations stay queued (default 100ms)\n"
    "  --op-step DURATION        how long each step of a running operation takes (default 500ms)\n"
    "  --snapshot-pending DURATION  how long snapshots of running sandboxes stay pending\n"
    "                            (default 2s)\n"
    "  --fake-clock TIME         for tests: keep the service's time at TIME (RFC 3339), moving\n"
    "                            it only through POST /_dev/clock\n"
    "  --ssh-user NAME           when run as root: the account SSH sessions run as, made when\n"
    "                            missing (default skelvane-sandbox; never root)\n"
    "  --public-ports on|off     whether sandboxes may publish ports (default on); off makes\n"
    "                            the server say it has none configured\n"
    "  --sshd PATH               the sshd to start for SSH logins (default /usr/sbin/sshd);\n"
    "                            \"none\" starts none\n"
    "  --help                    show this help\n"
    "\n"
    "Durations are written like 30s, 15m, 1h30m or 250ms.\n";

struct Options {
  int port = 0;
  std::optional<devserver::TlsFiles> tls;
  devserver::AccountSettings accounts;
  int seedMachines = 0;
  std::string dataDir;
  devserver::Timing timing;
  std::optional<devserver::TimePoint> fakeStart;
  std::string sshUser;
  std::string sshd = devserver::kDefaultSshd;
  bool publicPorts = true;
  bool help = false;
};

// Far more than any paging test needs; larger figures would only eat memory.
constexpr int kMaxSeed = 100000;

sv::Result<int> parseOptionInt(std::string_view name, std::string_view value, int min, int max) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < min || n > max)
    return sv::Error::make(fmt::format("invalid {} \"{}\": want {} to {}", name, value, min, max));
  return n;
}

// A duration of at least min.
sv::Result<sv::Duration> parseDurationAtLeast(std::string_view name, std::string_view value,
                                              sv::Duration min) {
  auto d = sv::parseDuration(value);
  if (!d) return sv::Error::wrap(fmt::format("invalid {}", name), d.error());
  if (*d < min)
    return sv::Error::make(
        fmt::format("invalid {} \"{}\": want at least {}", name, value, sv::formatDuration(min)));
  return *d;
}

sv::Result<devserver::TimePoint> parseTime(std::string_view name, std::string_view value) {
  auto t = sv::parseRFC3339(value);
  if (!t || t->sec < 0 || t->sec > devserver::kLatestUnixSeconds)
    return sv::Error::make(fmt::format(
        "invalid {} \"{}\": want an RFC 3339 time from 1970 to 2200, like 2025-06-01T12:00:00Z",
        name, value));
  return devserver::timePointOf(*t);
}

// Accepts "--name value" and "--name=value".
sv::Result<Options> parseOptions(int argc, char** argv) {
  static constexpr std::string_view kValueOptions[] = {"--port",
                                                       "--tls-cert",
                                                       "--tls-key",
                                                       "--access-ttl",
                                                       "--refresh-ttl",
                                                       "--refresh-delay",
                                                       "--device-interval",
                                                       "--device-approve-after",
                                                       "--seed-machines",
                                                       "--data-dir",
                                                       "--op-queued",
                                                       "--op-step",
                                                       "--snapshot-pending",
                                                       "--fake-clock",
                                                       "--ssh-user",
                                                       "--public-ports",
                                                       "--sshd"};
  Options o;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::string_view name = arg, value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) ==
        std::end(kValueOptions))
      return sv::Error::make(fmt::format("unknown option {}", arg));
    if (!inlineValue) {
      if (i + 1 == argc) return sv::Error::make(fmt::format("{} needs a value", name));
      value = argv[++i];
    }
    auto& acc = o.accounts;
    sv::Error err;
    auto set = [&err](auto& field, auto parsed) {
      if (parsed)
        field = *parsed;
      else
        err = parsed.error();
    };
    if (name == "--port") {
      set(o.port, parseOptionInt("port", value, 0, 65535));
    } else if (name == "--access-ttl") {
      set(acc.accessTtl, parseDurationAtLeast(name, value, std::chrono::milliseconds(1)));
    } else if (name == "--refresh-ttl") {
      set(acc.refreshTtl, parseDurationAtLeast(name, value, std::chrono::milliseconds(1)));
    } else if (name == "--refresh-delay") {
      set(acc.refreshDelay, parseDurationAtLeast(name, value, sv::Duration(0)));
    } else if (name == "--device-interval") {
      set(acc.deviceIntervalSeconds, parseOptionInt(name, value, 1, 3600));
    } else if (name == "--device-approve-after") {
      set(acc.deviceApproveAfter, parseOptionInt(name, value, 0, 1000000));
    } else if (name == "--seed-machines") {
      set(o.seedMachines, parseOptionInt(name, value, 0, kMaxSeed));
    } else if (name == "--op-queued") {
      set(o.timing.queued, parseDurationAtLeast(name, value, sv::Duration(0)));
    } else if (name == "--op-step") {
      set(o.timing.step, parseDurationAtLeast(name, value, sv::Duration(0)));
    } else if (name == "--snapshot-pending") {
      set(o.timing.snapshotPending, parseDurationAtLeast(name, value, sv::Duration(0)));
    } else if (name == "--fake-clock") {
      set(o.fakeStart, parseTime(name, value));
    } else if (name == "--ssh-user") {
      if (value.empty()) return sv::Error::make("--ssh-user needs an account name");
      o.sshUser = value;
    } else if (name == "--public-ports") {
      if (value != "on" && value != "off")
        return sv::Error::make(fmt::format("invalid --public-ports \"{}\": want on or off", value));
      o.publicPorts = value == "on";
    } else if (value.empty()) {
      return sv::Error::make(fmt::format("{} needs a file name", name));
    } else if (name == "--sshd") {
      o.sshd = value == "none" ? "" : std::string(value);
    } else if (name == "--data-dir") {
      o.dataDir = value;
    } else {
      (name == "--tls-cert" ? cert : key) = value;
    }
    if (err) return err;
  }
  if (cert.empty() != key.empty()) return sv::Error::make("--tls-cert and --tls-key go together");
  if (!cert.empty()) o.tls = devserver::TlsFiles{cert, key};
  return o;
}

// The directory of sandbox and snapshot files: the one asked for, kept; or a fresh
// temporary one, removed when the server ends.
class DataDir {
 public:
  static sv::Result<DataDir> open(const std::string& asked) {
    std::error_code ec;
    if (!asked.empty()) {
      std::filesystem::create_directories(asked, ec);
      if (ec)
        return sv::Error::make(fmt::format("cannot create --data-dir {}: {}", asked, ec.message()));
      return DataDir(std::filesystem::absolute(asked), false);
    }
    auto pattern =
        (std::filesystem::temp_directory_path(ec) / "skelvane-devserver-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      return sv::Error::make(
          fmt::format("cannot create a data directory: {}", std::strerror(errno)));
    return DataDir(pattern, true);
  }
  DataDir(DataDir&& o) noexcept
      : path_(std::move(o.path_)), owned_(std::exchange(o.owned_, false)) {}
  DataDir& operator=(DataDir&&) = delete;
  ~DataDir() {
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  DataDir(std::filesystem::path path, bool owned) : path_(std::move(path)), owned_(owned) {}
  std::filesystem::path path_;
  bool owned_;
};

}  // namespace

int main(int argc, char** argv) {
  auto opts = parseOptions(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "skelvane-devserver: %s\nRun 'skelvane-devserver --help' for usage.\n",
                 opts.error().message().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);
  sv::Context interrupted;
  sv::SignalCancel signals(interrupted);

  auto data = DataDir::open(opts->dataDir);
  if (!data) {
    std::fprintf(stderr, "skelvane-devserver: %s\n", data.error().message().c_str());
    return 1;
  }

  auto server = devserver::Server::create(
      opts->tls, opts->fakeStart ? devserver::fakeClock(*opts->fakeStart) : devserver::realClock());
  if (!server) {
    std::fprintf(stderr, "skelvane-devserver: %s\n", server.error().message().c_str());
    return 1;
  }
  (*server)->store().with([&](devserver::State& st) {
    st.accounts.settings = opts->accounts;
    st.ops.timing = opts->timing;
    st.files.setRoot(data->path());
    st.ports.enabled = opts->publicPorts;
  });
  if (auto err = (*server)->store().with([&](devserver::State& st) {
        return devserver::seedMachines(st, opts->seedMachines, (*server)->clock().now());
      })) {
    std::fprintf(stderr, "skelvane-devserver: seeding sandboxes: %s\n", err.message().c_str());
    return 1;
  }
  std::string notice;
  auto access = devserver::SshAccess::start({data->path(), opts->sshd, opts->sshUser}, notice);
  if (!access) {
    std::fprintf(stderr, "skelvane-devserver: SSH access: %s\n", access.error().message().c_str());
    return 1;
  }
  if (!notice.empty()) std::fprintf(stderr, "skelvane-devserver: %s\n", notice.c_str());
  (*server)->setAccess(std::move(*access));
  auto url = (*server)->bind(opts->port);
  if (!url) {
    std::fprintf(stderr, "skelvane-devserver: %s\n", url.error().message().c_str());
    return 1;
  }
  std::printf("skelvane-devserver listening on %s\n", url->c_str());
  std::fflush(stdout);

  auto served = std::async(std::launch::async, [&] {
    bool ok = (*server)->serve();
    interrupted.cancel();
    return ok;
  });
  while (!interrupted.canceled()) interrupted.sleep(std::chrono::hours(1));
  (*server)->stop();
  if (!served.get()) {
    std::fputs("skelvane-devserver: accepting connections failed\n", stderr);
    return 1;
  }
  return 0;
}
