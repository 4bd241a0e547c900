#include "cmd/skelvane/frame/completion.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "cmd/skelvane/main.h"
#include "internal/ascii.h"
#include "internal/expiring_context.h"

namespace skelvane {
namespace {

struct flagInfo {
  bool takesValue = false;
  bool hidden = false;
};
using flagTable = std::map<std::string, flagInfo, std::less<>>;

// Whether a help text lists the flag at the start of a line, as "  -name" or "  --name".
bool listed(const std::string& help, const std::string& name) {
  for (const char* dashes : {"\n  -", "\n  --"}) {
    const std::string line = dashes + name;
    for (size_t at = help.find(line); at != std::string::npos; at = help.find(line, at + 1)) {
      const size_t end = at + line.size();
      if (end == help.size() || help[end] == ' ' || help[end] == '\n' || help[end] == '\t') {
        return true;
      }
    }
  }
  return false;
}

// Every flag the command line at this point accepts, found the way commandFlags describes.
flagTable probeFlags(const command* c, const std::vector<std::string>& words) {
  std::ostringstream sink;
  std::istringstream noInput;
  app probe;
  probe.stdout_ = &sink;
  probe.stderr_ = &sink;
  probe.stdin_ = &noInput;
  probe.getenv = [](std::string_view) { return std::string(); };
  probe.now = [] { return sv::Time::unix(0, 0); };
  probe.configDir = "/nonexistent/skelvane";
  sv::Context ctx;
  ctx.cancel();
  std::vector<std::string> args = words;
  args.push_back("--help");
  if (c) {
    (void)c->handler(probe, ctx, c->word, args);
  } else {
    (void)run(probe, ctx, args);
  }
  // The sets' variables were the command's locals: only names and kinds are read here. A flag
  // the help does not list is hidden, so completion offers what help documents.
  std::string help = "\n";
  help += sink.str();
  flagTable flags;
  for (const auto& fs : probe.flagSets) {
    fs->visitAll([&](const sv::Flag& f) {
      flags[f.name] = {.takesValue = !f.value->isBool(), .hidden = !listed(help, f.name)};
    });
  }
  return flags;
}

// A flag's name without its dashes and "=value", or empty for a word that is no flag.
std::string_view flagName(std::string_view w) {
  if (w.size() < 2 || w.front() != '-' || w == "--") return {};
  w.remove_prefix(w.starts_with("--") ? 2 : 1);
  return w.substr(0, w.find('='));
}

// What a run of arguments holds, read the way the flag parser reads it; with untilPositional,
// reading stops at the first positional argument, as the parse of the program's own flags does.
struct scanned {
  std::vector<std::string> positional;
  size_t read = 0;         // words read
  bool dashes = false;     // a "--" ended the flags
  bool valueNext = false;  // the word after these is a flag's value
  // The flags given, each with its value when that came as the next word.
  std::vector<std::vector<std::string>> flags;
};

scanned scan(const std::vector<std::string>& words, const flagTable& known,
             bool untilPositional = false) {
  scanned s;
  for (; s.read < words.size(); ++s.read) {
    const std::string& w = words[s.read];
    std::string_view name = s.dashes ? std::string_view() : flagName(w);
    if (name.empty() && !s.dashes && w == "--") {
      s.dashes = true;
      continue;
    }
    if (name.empty()) {
      if (untilPositional) break;
      s.positional.push_back(w);
      continue;
    }
    s.flags.push_back({w});
    auto it = known.find(name);
    if (it == known.end() || !it->second.takesValue || w.find('=') != std::string::npos) continue;
    if (s.read + 1 == words.size()) {
      s.valueNext = true;
    } else {
      s.flags.back().push_back(words[++s.read]);
    }
  }
  return s;
}

void addMatching(std::vector<std::string>& out, std::string_view cur, std::string candidate) {
  if (candidate.starts_with(cur)) out.push_back(std::move(candidate));
}

// Flags in the dash style the person started with; a value being typed gets none.
std::vector<std::string> matchingFlags(const flagTable& flags, std::string_view cur) {
  std::vector<std::string> out;
  if (cur.find('=') != std::string_view::npos) return out;
  const std::string dashes = cur == "-" || cur.starts_with("--") ? "--" : "-";
  for (const auto& [name, f] : flags) {
    if (!f.hidden) addMatching(out, cur, dashes + name);
  }
  return out;
}

// The names of the person's sandboxes, through the list call `ls` makes, with the global
// flags given on the line; nothing on any failure or once limit has passed.
std::vector<std::string> sandboxNames(app& a, const std::vector<std::vector<std::string>>& given,
                                      std::string_view cur, std::chrono::milliseconds limit) {
  // Whatever the session would tell the person (a lock notice, an error) is not for a shell.
  std::ostringstream sink;
  struct restore {
    app& a;
    std::ostream* out = a.stdout_;
    std::ostream* err = a.stderr_;
    ~restore() {
      a.stdout_ = out;
      a.stderr_ = err;
    }
  } streams{a};
  a.stdout_ = &sink;
  a.stderr_ = &sink;
  sv::FlagSet& globals = a.newFlagSet("");
  for (const auto& flag : given) {
    if (globals.lookup(flagName(flag.front()))) (void)globals.parse(flag);
  }
  a.httpTimeout = std::min<std::chrono::milliseconds>(a.httpTimeout, limit);

  // The overall limit covers what a per-request time-out does not: a wait for the state
  // directory's lock, a refresh followed by the call itself.
  auto machines = [&] {
    sv::ExpiringContext limited(limit);
    const sv::Context& ctx = limited.ctx;
    return a.service.call(ctx,
                          [&](skelvaneapi::Client& c) { return c.ListAllMachinesWith(ctx, {}); });
  }();

  std::vector<std::string> out;
  if (!machines) return out;
  // A shell inserts a candidate as it stands, and a name such as "we$(id)" or one holding a line
  // feed would then run or split there: only plain words are offered.
  for (const skelvaneapi::Machine& m : *machines) {
    if (sv::plainWordASCII(m.Name)) addMatching(out, cur, m.Name);
  }
  return out;
}

}  // namespace

std::vector<std::string> commandFlags(const command* c, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& [name, f] : probeFlags(c, words)) {
    if (!f.hidden) out.push_back("--" + name);
  }
  return out;
}

std::vector<std::string> completions(app& a, const std::vector<std::string>& words,
                                     std::chrono::milliseconds limit) {
  if (words.empty()) return {};
  const std::string& cur = words.back();
  const std::vector<std::string> before(words.begin(), words.end() - 1);

  // Before the command word: the program's own flags.
  const flagTable top = probeFlags(nullptr, {});
  const scanned lead = scan(before, top, true);
  std::vector<std::string> out;
  if (lead.read == before.size()) {
    if (lead.valueNext) return out;
    if (cur.starts_with("-") && !lead.dashes) return matchingFlags(top, cur);
    for (const command& c : commands()) addMatching(out, cur, c.word);
    return out;
  }
  const command* c = findCommand(before[lead.read]);
  if (!c) return out;

  std::vector<std::string> rest(before.begin() + lead.read + 1, before.end());
  // A family takes its subcommand right after its word, and a nested family the next word.
  const subcommand* sub = nullptr;
  std::vector<std::string> path;
  if (!c->subcommands.empty()) {
    if (rest.empty()) {
      if (cur.starts_with("-")) return out;
      for (const subcommand& s : c->subcommands) addMatching(out, cur, s.word);
      return out;
    }
    path.push_back(rest.front());
    rest.erase(rest.begin());
    auto named = [&](const subcommand& s) {
      return s.word == path.front() ||
             std::ranges::find(s.aliases, path.front()) != s.aliases.end();
    };
    if (auto it = std::ranges::find_if(c->subcommands, named); it != c->subcommands.end()) {
      sub = &*it;
    }
    if (sub && !sub->words.empty()) {
      if (rest.empty() && !cur.starts_with("-")) {
        for (const std::string& w : sub->words) addMatching(out, cur, w);
        return out;
      }
      if (!rest.empty() && !rest.front().starts_with("-")) {
        path.push_back(rest.front());
        rest.erase(rest.begin());
      }
    }
  }

  const flagTable flags = probeFlags(c, path);
  const scanned args = scan(rest, flags);
  // After "--" come the remote command's own words, which are not ours to guess.
  if (args.dashes || args.valueNext) return out;
  if (cur.starts_with("-")) return matchingFlags(flags, cur);
  const argument first = c->subcommands.empty() ? c->first : sub ? sub->first : argument::other;
  if (first != argument::sandbox || !args.positional.empty()) return out;
  std::vector<std::vector<std::string>> given = lead.flags;
  given.insert(given.end(), args.flags.begin(), args.flags.end());
  return sandboxNames(a, given, cur, limit);
}

}  // namespace skelvane
