// What a usage event says about the command line: words of the program's own vocabulary and
// flag names, so that no argument, value or typo of the person's ever leaves the machine.
#include <algorithm>
#include <map>
#include <set>

#include "cmd/skelvane/telemetry/telemetry.h"

namespace skelvane {
namespace {

// Kept apart from the command table on purpose: a word the program accepts but this list
// lacks is reported as "other", never as itself.
const std::map<std::string_view, std::set<std::string_view>>& subcommandWords() {
  static const std::set<std::string_view> keys = {"create", "ls", "list", "rm"};
  static const std::set<std::string_view> snapshots = {"save", "ls", "list", "files", "rm"};
  static const std::set<std::string_view> ports = {"publish", "ls", "list", "unpublish", "setup"};
  static const std::map<std::string_view, std::set<std::string_view>> table = {
      {"keys", keys},
      {"key", keys},
      {"snapshot", snapshots},
      {"snapshots", snapshots},
      {"image", snapshots},
      {"images", snapshots},
      {"vault", {"set", "set-file", "import", "ls", "list", "rm", "show", "push"}},
      {"port", ports},
      {"ports", ports},
      {"vesk", {"connect"}},
      {"admin",
       {"hosts", "host", "machines", "machine", "snapshots", "snapshot", "ops", "operations",
        "connections", "conns", "storage", "users", "user"}},
  };
  return table;
}

const std::set<std::string_view>& plainCommands() {
  static const std::set<std::string_view> words = {
      "login",  "logout",   "whoami",     "templates", "ls",           "list",     "create",
      "get",    "start",    "stop",       "suspend",   "resume",       "rm",       "pause",
      "resize", "timeout",  "auto-suspend", "wake",    "usage",        "ssh",      "ssh-config",
      "ssh-cert", "ssh-token", "mosh",    "exec",      "files",        "feedback", "version",
      "help"};
  return words;
}

// Global flags whose value may come as the next argument.
bool takesSeparateValue(std::string_view name) {
  return name == "server" || name == "ca-cert";
}

}  // namespace

commandWords describeArgs(const std::vector<std::string>& args) {
  bool skip = false;
  std::string command;
  for (const std::string& arg : args) {
    if (skip) {
      skip = false;
      continue;
    }
    if (!arg.empty() && arg.front() == '-') {
      std::string_view name(arg);
      name.remove_prefix(std::min(name.find_first_not_of('-'), name.size()));
      const bool hasValue = name.find('=') != std::string_view::npos;
      name = name.substr(0, name.find('='));
      if (command.empty() && !hasValue && takesSeparateValue(name)) skip = true;
      continue;
    }
    const auto& table = subcommandWords();
    if (!command.empty()) {
      const auto& subs = table.at(command);
      return {command, subs.contains(arg) ? arg : "other"};
    }
    const bool inTable = table.contains(arg);
    if (!inTable) return {plainCommands().contains(arg) ? arg : "unknown", ""};
    command = arg;
  }
  return {command, ""};
}

std::vector<std::string> usedFlags(const app& a) {
  std::vector<std::string> names;
  for (const auto& fs : a.flagSets) {
    fs->visit([&](const sv::Flag& f) {
      if (std::find(names.begin(), names.end(), f.name) == names.end()) names.push_back(f.name);
    });
  }
  return names;
}

}  // namespace skelvane
