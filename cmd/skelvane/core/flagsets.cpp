/*
 * Sets up flag sets that share the global flags and turns command arguments into positional values
 * or usage errors. Parsing runs in layers: parseFlags makes one pass, parseArgs repeats it so that
 * flags and positionals may mix, and noArgs and oneArg check how many positionals came out. The
 * global flags write into the app's own variables, whichever flag set parses them.
 */
#include "cmd/skelvane/core/flagsets.h"

#include <fmt/format.h>

#include <set>

#include "cmd/skelvane/core/cli_errors.h"

namespace skelvane {

// The app owns the set through a pointer, so the returned reference stays good when more sets are
// added to the list.
sv::FlagSet& app::newFlagSet(std::string name) {
  auto fs = std::make_unique<sv::FlagSet>(std::move(name), *stderr_);
  globalFlags(*fs);
  flagSets.push_back(std::move(fs));
  return *flagSets.back();
}

void app::globalFlags(sv::FlagSet& fs) {
  // Defining a flag resets its variable; keep what the flags before the command word set.
  std::string server = serverFlag, ca = caCert;
  bool skipVerify = insecure;
  fs.stringVar(&serverFlag, "server", "", "API server URL");
  fs.stringVar(&caCert, "ca-cert", "", "extra CA certificate file (PEM)");
  fs.boolVar(&insecure, "insecure-skip-verify", false, "skip TLS verification (development only)");
  serverFlag = std::move(server);
  caCert = std::move(ca);
  insecure = skipVerify;
}

// Adds help only to a usage error that has none; success, other errors and usage errors with their
// own help come back unchanged.
sv::Error withHelp(const sv::Error& err, const std::string& help) {
  auto u = err ? dynamic_cast<const usageError*>(err.node().get()) : nullptr;
  if (!u || !u->help.empty()) return err;
  return sv::makeError<usageError>(u->msg, help);
}

sv::Error parseFlags(sv::FlagSet& fs, const std::vector<std::string>& args) {
  sv::Error e = fs.parse(args);
  if (!e || e.is<sv::HelpSignal>()) return e;
  return sv::makeError<usageError>("", "");
}

bool flagTakesValue(const sv::FlagSet& fs, const std::vector<std::string>& args, size_t i) {
  if (i < 1 || i > args.size()) return false;
  std::string_view prev = args[i - 1];
  if (prev.empty() || prev[0] != '-') return false;
  size_t dashes = prev.find_first_not_of('-');
  if (dashes == std::string_view::npos) return false;
  std::string_view name = prev.substr(dashes);
  // A flag written as name=value already carries its value, so the next argument is not its own.
  if (name.find('=') != std::string_view::npos) return false;
  const sv::Flag* f = fs.lookup(name);
  return f && !f->value->isBool();
}

sv::Result<std::vector<std::string>> parseArgs(sv::FlagSet& fs,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::vector<std::string> rest = args;
  // Each pass stops at the first positional, which is taken off before the rest is parsed again.
  // With "web --json x", where --json is boolean, the passes yield "web", then "x", then nothing
  // left.
  for (;;) {
    if (sv::Error e = parseFlags(fs, rest)) return e;
    const std::vector<std::string>& left = fs.args();
    size_t used = rest.size() - left.size();
    // After a "--" that ends the flags, everything left is positional, even words starting with a
    // dash. In "--server -- web" the "--" is the value of --server instead, so parsing goes on.
    if (used >= 1 && rest[used - 1] == "--" && !flagTakesValue(fs, rest, used - 1)) {
      positional.insert(positional.end(), left.begin(), left.end());
      return positional;
    }
    if (left.empty()) return positional;
    positional.push_back(left.front());
    rest.assign(left.begin() + 1, left.end());
  }
}

sv::Error noArgs(sv::FlagSet& fs, const std::vector<std::string>& args) {
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  if (!pos->empty())
    return usagef("{} takes no arguments (got {})", fs.name(), fmt::join(*pos, " "));
  return {};
}

sv::Result<std::string> oneArg(sv::FlagSet& fs, const std::vector<std::string>& args,
                               const std::string& what) {
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  if (pos->empty()) return usagef("{}: missing {}", fs.name(), what);
  if (pos->size() > 1) {
    return usagef("{}: unexpected arguments: {}", fs.name(),
                  fmt::join(pos->begin() + 1, pos->end(), " "));
  }
  return pos->front();
}

void hideFlags(sv::FlagSet& fs, std::vector<std::string> names) {
  std::set<std::string> hidden(names.begin(), names.end());
  // The printer holds fs by reference, so the flag set must stay at its address while the printer
  // may run; the hidden names are copied in.
  fs.setUsage([&fs, hidden] {
    fs.output() << (fs.name().empty() ? std::string("Usage:\n") : "Usage of " + fs.name() + ":\n");
    fs.printDefaults(hidden);
  });
}

}  // namespace skelvane
