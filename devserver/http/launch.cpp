/*
 * Turns command-line words into LaunchOptions, and those into a listening server.
 * parseLaunchOptions looks each name up in the option table and hands the value to that row's
 * setter, which fills one field or returns the error to show; launchUsage prints the same rows.
 * RunningServer::start then opens a data directory, creates the server, copies the settings in,
 * seeds sandboxes, starts SSH access, binds, and only then spawns the serving thread. A failure on
 * the way returns early, and destructors release what was already built, the server before its
 * directory.
 */
#include "devserver/http/launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/machines/seed.h"
#include "internal/duration.h"
#include "internal/time.h"

namespace devserver {
namespace {

// Far more than any paging test needs; larger figures would only eat memory.
constexpr int kMaxSeed = 100000;

// The whole value must be a number: from_chars stops at the first character it cannot use, so for
// "80x" end falls short of the value's end and the value is refused. It skips no spaces and takes
// no leading plus; empty or overflowing text sets ec. Both min and max are themselves allowed.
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

sv::Result<TimePoint> parseLaunchTime(std::string_view name, std::string_view value) {
  auto t = sv::parseRFC3339(value);
  // The bounds are checked before the conversion, so timePointOf only sees seconds in the accepted
  // range; kLatestUnixSeconds itself is still accepted.
  if (!t || t->sec < 0 || t->sec > kLatestUnixSeconds)
    return sv::Error::make(fmt::format(
        "invalid {} \"{}\": want an RFC 3339 time from 1970 to 2200, like 2025-06-01T12:00:00Z",
        name, value));
  return timePointOf(*t);
}

// The field changes only on success. T and U are separate so a plain value can fill an optional
// field, as a TimePoint does fakeStart. An empty Error means success and tests as false.
template <class T, class U>
sv::Error assignParsed(T& field, sv::Result<U> parsed) {
  if (!parsed) return parsed.error();
  field = *parsed;
  return {};
}

// Setters of the option table: each picks its field of LaunchOptions.
template <auto Group, auto Field>
sv::Error setPositiveDurationIn(LaunchOptions& o, std::string_view name, std::string_view value) {
  return assignParsed(o.*Group.*Field,
                      parseDurationAtLeast(name, value, std::chrono::milliseconds(1)));
}
template <auto Group, auto Field>
sv::Error setDurationIn(LaunchOptions& o, std::string_view name, std::string_view value) {
  return assignParsed(o.*Group.*Field, parseDurationAtLeast(name, value, sv::Duration(0)));
}

sv::Error needsFileName(std::string_view name, std::string_view value) {
  if (value.empty()) return sv::Error::make(fmt::format("{} needs a file name", name));
  return {};
}

sv::Error setTlsFile(LaunchOptions& o, std::string_view name, std::string_view value) {
  if (auto err = needsFileName(name, value)) return err;
  // Whichever of the two options comes first makes the pair, leaving the other name empty.
  // parseLaunchOptions refuses a half-filled pair after the last argument, so their order does not
  // matter.
  if (!o.tls) o.tls.emplace();
  (name == "--tls-cert" ? o.tls->certFile : o.tls->keyFile) = value;
  return {};
}

// Row order is the order of the help. Parsing never applies defaultText: an absent option leaves
// its LaunchOptions field as initialised, so editing the text here changes what users read, not
// what they get.
constexpr OptionSpec kLaunchOptions[] = {
    {"--port", "N", "port to listen on; {default} (the default) picks a free one", "0",
     [](LaunchOptions& o, std::string_view, std::string_view v) {
       return assignParsed(o.port, parseOptionInt("port", v, 0, 65535));
     }},
    {"--tls-cert", "FILE", "serve HTTPS with this PEM certificate (needs --tls-key)", "plain HTTP",
     setTlsFile},
    {"--tls-key", "FILE", "the PEM private key of --tls-cert", "plain HTTP", setTlsFile},
    {"--access-ttl", "DURATION", "lifetime of access tokens (default {default})", "15m",
     setPositiveDurationIn<&LaunchOptions::accounts, &AccountSettings::accessTtl>},
    {"--refresh-ttl", "DURATION", "lifetime of refresh tokens (default {default})", "720h",
     setPositiveDurationIn<&LaunchOptions::accounts, &AccountSettings::refreshTtl>},
    {"--refresh-delay", "DURATION",
     "wait this long before answering each refresh (default {default})", "0",
     setDurationIn<&LaunchOptions::accounts, &AccountSettings::refreshDelay>},
    {"--device-interval", "N", "seconds between device sign-in polls (default {default})", "1",
     [](LaunchOptions& o, std::string_view name, std::string_view v) {
       return assignParsed(o.accounts.deviceIntervalSeconds, parseOptionInt(name, v, 1, 3600));
     }},
    {"--device-approve-after", "N",
     "device polls answered as pending before approval (default {default})", "2",
     [](LaunchOptions& o, std::string_view name, std::string_view v) {
       return assignParsed(o.accounts.deviceApproveAfter, parseOptionInt(name, v, 0, 1000000));
     }},
    {"--seed-machines", "N", "give the demo user N sandboxes, box-1 to box-N (default {default})",
     "0",
     [](LaunchOptions& o, std::string_view name, std::string_view v) {
       return assignParsed(o.seedMachines, parseOptionInt(name, v, 0, kMaxSeed));
     }},
    {"--data-dir", "DIR",
     "keep the files of sandboxes and snapshots under DIR\n(default: {default})",
     "a fresh temporary directory, removed at exit",
     [](LaunchOptions& o, std::string_view name, std::string_view v) {
       if (auto err = needsFileName(name, v)) return err;
       o.dataDir = v;
       return sv::Error();
     }},
    {"--op-queued", "DURATION", "how long operations stay queued (default {default})", "100ms",
     setDurationIn<&LaunchOptions::timing, &Timing::queued>},
    {"--op-step", "DURATION", "how long each step of a running operation takes (default {default})",
     "500ms", setDurationIn<&LaunchOptions::timing, &Timing::step>},
    {"--snapshot-pending", "DURATION",
     "how long snapshots of running sandboxes stay pending\n(default {default})", "2s",
     setDurationIn<&LaunchOptions::timing, &Timing::snapshotPending>},
    {"--fake-clock", "TIME",
     "for tests: keep the service's time at TIME (RFC 3339), moving\nit only through POST "
     "/_dev/clock",
     "the system's clock",
     [](LaunchOptions& o, std::string_view name, std::string_view v) {
       return assignParsed(o.fakeStart, parseLaunchTime(name, v));
     }},
    {"--ssh-user", "NAME",
     "when run as root: the account SSH sessions run as, made when\nmissing (default "
     "{default}; never root)",
     "skelvane-sandbox",
     [](LaunchOptions& o, std::string_view, std::string_view v) {
       if (v.empty()) return sv::Error::make("--ssh-user needs an account name");
       o.sshUser = v;
       return sv::Error();
     }},
    {"--public-ports", "on|off",
     "whether sandboxes may publish ports (default {default}); off makes\nthe server say it has "
     "none configured",
     "on",
     [](LaunchOptions& o, std::string_view, std::string_view v) {
       if (v != "on" && v != "off")
         return sv::Error::make(fmt::format("invalid --public-ports \"{}\": want on or off", v));
       o.publicPorts = v == "on";
       return sv::Error();
     }},
    {"--sshd", "PATH",
     "the sshd to start for SSH logins (default {default});\n\"none\" starts none", kDefaultSshd,
     [](LaunchOptions& o, std::string_view name, std::string_view v) {
       if (auto err = needsFileName(name, v)) return err;
       // The word none becomes the empty string that LaunchOptions takes as no sshd. An empty
       // value was refused just above, so it cannot turn sshd off by accident.
       o.sshd = v == "none" ? "" : std::string(v);
       return sv::Error();
     }},
    {"--help", "", "show this help", "",
     [](LaunchOptions& o, std::string_view, std::string_view) {
       o.help = true;
       return sv::Error();
     }},
};

const OptionSpec* findLaunchOption(std::string_view name) {
  for (const auto& spec : kLaunchOptions)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace

std::span<const OptionSpec> launchOptionTable() {
  return kLaunchOptions;
}

std::string launchUsage() {
  // Help starts in this column; continuation lines are indented to it.
  constexpr size_t kHelpColumn = 28;
  std::string out =
      "Usage: skelvane-devserver [--port N] [--tls-cert FILE --tls-key FILE] [account options]\n"
      "\n"
      "Serves a local stand-in for the skelvane service on 127.0.0.1 until interrupted.\n"
      "The first line of output is \"skelvane-devserver listening on URL\".\n"
      "\n"
      "Options:\n";
  for (const auto& spec : kLaunchOptions) {
    std::string left = fmt::format("  {}", spec.name);
    if (!spec.valueName.empty()) left += fmt::format(" {}", spec.valueName);
    // Pads to 28 characters, or adds two spaces when that would leave fewer: "  --port N" has 10
    // characters and gets 18 spaces, while "  --snapshot-pending DURATION" has 29 and grows to 31.
    left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
    std::string help(spec.help);
    if (auto at = help.find("{default}"); at != std::string::npos)
      help.replace(at, std::string_view("{default}").size(), spec.defaultText);
    // After the insert, at still marks the newline; stepping 29 on passes it and the 28 new
    // spaces, so the search resumes at the continuation's first letter. The default text goes in
    // earlier, so a line break in it would be indented too.
    for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += kHelpColumn + 1)
      help.insert(at + 1, kHelpColumn, ' ');
    out += left + help + "\n";
  }
  out += "\nDurations are written like 30s, 15m, 1h30m or 250ms.\n";
  return out;
}

sv::Result<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Help does not end the parsing: a bad option after it is still an error. "--help=x" misses
    // this test and is refused below, because its row has an empty valueName.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::string_view name = arg, value;
    bool inlineValue = false;
    // Splits at the first equals sign, so "--data-dir=a=b" gives the value "a=b". "--data-dir="
    // gives an empty value, which inlineValue keeps apart from a missing one.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const OptionSpec* spec = findLaunchOption(name);
    if (spec == nullptr || spec->valueName.empty())
      return sv::Error::make(fmt::format("unknown option {}", arg));
    if (!inlineValue) {
      if (i + 1 == args.size()) return sv::Error::make(fmt::format("{} needs a value", name));
      // The next argument is taken whatever it looks like, even one starting with dashes. An
      // option given twice runs its setter twice, so the later value stands.
      value = args[++i];
    }
    if (auto err = spec->set(o, name, value)) return err;
  }
  if (o.tls && (o.tls->certFile.empty() || o.tls->keyFile.empty()))
    return sv::Error::make("--tls-cert and --tls-key go together");
  return o;
}

// The directory of sandbox and snapshot files: the one asked for, kept; or a fresh
// temporary one, removed when the server ends.
class DataDir {
 public:
  static sv::Result<std::unique_ptr<DataDir>> open(const std::string& asked) {
    std::error_code ec;
    if (!asked.empty()) {
      std::filesystem::create_directories(asked, ec);
      if (ec)
        return sv::Error::make(fmt::format("cannot create --data-dir {}: {}", asked, ec.message()));
      // An absolute path keeps its meaning if the working directory changes later. The false marks
      // the directory as the user's, so the destructor leaves it in place.
      return std::unique_ptr<DataDir>(new DataDir(std::filesystem::absolute(asked), false));
    }
    auto pattern =
        (std::filesystem::temp_directory_path(ec) / "skelvane-devserver-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's in pattern itself, so from here on pattern
    // is the path of the created directory.
    if (!mkdtemp(pattern.data()))
      return sv::Error::make(
          fmt::format("cannot create a data directory: {}", std::strerror(errno)));
    return std::unique_ptr<DataDir>(new DataDir(pattern, true));
  }
  // A copy of an owning object would remove the directory while the other one still uses it.
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;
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

sv::Result<std::unique_ptr<RunningServer>> RunningServer::start(
    const LaunchOptions& opts, const std::function<void(const std::string&)>& notice,
    std::function<void()> ended) {
  std::unique_ptr<RunningServer> running(new RunningServer());
  auto data = DataDir::open(opts.dataDir);
  if (!data) return data.error();
  running->data_ = std::move(*data);
  const auto& dataPath = running->data_->path();

  auto server = Server::create(opts.tls, opts.fakeStart ? fakeClock(*opts.fakeStart) : realClock());
  if (!server) return server.error();
  running->server_ = std::move(*server);
  Server& s = *running->server_;
  s.store().with([&](State& st) {
    st.accounts.settings = opts.accounts;
    st.ops.timing = opts.timing;
    st.files.setRoot(dataPath);
    st.ports.enabled = opts.publicPorts;
  });
  if (auto err = s.store().with(
          [&](State& st) { return seedMachines(st, opts.seedMachines, s.clock().now()); }))
    return sv::Error::wrap("seeding sandboxes", err);
  std::string said;
  auto access = SshAccess::start({dataPath, opts.sshd, opts.sshUser}, said);
  if (!access) return sv::Error::wrap("SSH access", access.error());
  if (!said.empty() && notice) notice(said);
  s.setAccess(std::move(*access));
  auto url = s.bind(opts.port);
  if (!url) return url.error();
  auto colon = url->rfind(':');
  std::from_chars(url->data() + colon + 1, url->data() + url->size(), running->port_);

  // Set before the thread starts, since the thread reads it. The raw pointer captured below stays
  // good because returning the unique_ptr moves ownership, not the object, and the destructor
  // joins the thread. The callback runs on that same thread, so it must not call stop() or destroy
  // the object: the thread would be joining itself.
  running->ended_ = std::move(ended);
  running->serving_ = std::thread([r = running.get()] {
    r->served_ = r->server_->serve();
    if (r->ended_) r->ended_();
  });
  return running;
}

RunningServer::~RunningServer() {
  stop();
}

const std::filesystem::path& RunningServer::dataPath() const {
  return data_->path();
}

bool RunningServer::stop() {
  // Server::stop() waits for serving to begin, so a server that never got that far (its
  // start failed) is left to its destructor, as main() always did.
  if (serving_.joinable()) {
    server_->stop();
    // The join orders the thread's write of served_ before the read below, which is why no lock
    // guards it. It also leaves serving_ unjoinable, so a second call goes straight to the stored
    // result.
    serving_.join();
  }
  return served_;
}

}  // namespace devserver
