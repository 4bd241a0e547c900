// skelvane-devserver: a local stand-in for the hosted service, for trying the program
// and for end-to-end tests.
#include <fmt/format.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/machines.h"
#include "devserver/server.h"
#include "internal/context.h"

namespace {

constexpr const char* kUsage =
    "Usage: skelvane-devserver [--port N] [--tls-cert FILE --tls-key FILE] [--seed-machines N]\n"
    "\n"
    "Serves a local stand-in for the skelvane service on 127.0.0.1 until interrupted.\n"
    "The first line of output is \"skelvane-devserver listening on URL\".\n"
    "\n"
    "Options:\n"
    "  --port N           port to listen on; 0 (the default) picks a free one\n"
    "  --tls-cert FILE    serve HTTPS with this PEM certificate (needs --tls-key)\n"
    "  --tls-key FILE     the PEM private key of --tls-cert\n"
    "  --seed-machines N  give the demo user N sandboxes, box-1 to box-N (default 0)\n"
    "  --help             show this help\n";

// Far more than any paging test needs; larger figures would only eat memory.
constexpr size_t kMaxSeed = 100000;

struct Options {
  int port = 0;
  std::optional<devserver::TlsFiles> tls;
  size_t seedMachines = 0;
  bool help = false;
};

// Accepts "--name value" and "--name=value".
sv::Result<Options> parseOptions(int argc, char** argv) {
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
    if (name != "--port" && name != "--tls-cert" && name != "--tls-key" &&
        name != "--seed-machines")
      return sv::Error::make(fmt::format("unknown option {}", arg));
    if (!inlineValue) {
      if (i + 1 == argc) return sv::Error::make(fmt::format("{} needs a value", name));
      value = argv[++i];
    }
    if (name == "--port") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.port);
      if (ec != std::errc() || end != value.data() + value.size() || o.port < 0 || o.port > 65535)
        return sv::Error::make(fmt::format("invalid port \"{}\": want 0 to 65535", value));
    } else if (name == "--seed-machines") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.seedMachines);
      if (ec != std::errc() || end != value.data() + value.size() || o.seedMachines > kMaxSeed)
        return sv::Error::make(
            fmt::format("invalid --seed-machines \"{}\": want 0 to {}", value, kMaxSeed));
    } else if (value.empty()) {
      return sv::Error::make(fmt::format("{} needs a file name", name));
    } else {
      (name == "--tls-cert" ? cert : key) = value;
    }
  }
  if (cert.empty() != key.empty()) return sv::Error::make("--tls-cert and --tls-key go together");
  if (!cert.empty()) o.tls = devserver::TlsFiles{cert, key};
  return o;
}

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

  auto server = devserver::Server::create(opts->tls);
  if (!server) {
    std::fprintf(stderr, "skelvane-devserver: %s\n", server.error().message().c_str());
    return 1;
  }
  if (auto err = devserver::seedMachines((*server)->store(), opts->seedMachines)) {
    std::fprintf(stderr, "skelvane-devserver: seeding sandboxes: %s\n", err.message().c_str());
    return 1;
  }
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
