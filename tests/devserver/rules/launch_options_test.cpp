// The devserver's command line: one table of options drives parsing and --help, and the
// README lists the same options with the same defaults.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devserver/http/launch.h"
#include "internal/duration.h"

namespace devserver {
namespace {

// Every field, so that two option sets compare as text and a difference shows.
std::string describe(const LaunchOptions& o) {
  // Durations go through one formatter, so a mismatch reads as text such as "15m" rather than as a
  // count of nanoseconds.
  auto d = [](std::chrono::nanoseconds v) { return sv::formatDuration(v); };
  // Unset optional values print as "-", and the fake start prints as its raw tick count, so parts
  // of a second show too. A field added to LaunchOptions has to be added here as well, or the
  // tests that compare these texts will not notice a difference in it.
  return fmt::format(
      "port={} tls={}|{} accessTtl={} refreshTtl={} refreshDelay={} deviceInterval={} "
      "approveAfter={} seed={} dataDir={} queued={} step={} snapshotPending={} fakeStart={} "
      "sshUser={} sshd={} publicPorts={} help={}",
      o.port, o.tls ? o.tls->certFile : "-", o.tls ? o.tls->keyFile : "-", d(o.accounts.accessTtl),
      d(o.accounts.refreshTtl), d(o.accounts.refreshDelay), o.accounts.deviceIntervalSeconds,
      o.accounts.deviceApproveAfter, o.seedMachines, o.dataDir, d(o.timing.queued),
      d(o.timing.step), d(o.timing.snapshotPending),
      o.fakeStart ? std::to_string(o.fakeStart->time_since_epoch().count()) : "-", o.sshUser,
      o.sshd, o.publicPorts, o.help);
}

// Each case builds its expected options by changing a default LaunchOptions, then compares the two
// descriptions whole. An option that sets its own field but also disturbs another one therefore
// fails as well.
TEST(LaunchOptions, EachOptionSetsItsFieldInEitherForm) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    // One element per command-line word: {"--port", "8080"} is the two-word form, {"--port=65535"}
    // the joined one.
    std::vector<std::string> args;
    std::function<void(LaunchOptions&)> want;  // applied to the defaults
  };
  // When an option is repeated the last one wins: port 1 then 2 gives 2, and "off" then "on" ends
  // at the default, which is why that case changes nothing. The fake clock case has an offset and
  // a fraction: 12:00:00.5 at +02:00 is 10:00:00.5 UTC, or 1748772000 seconds and 500 ms after the
  // epoch.
  const Case cases[] = {
      {{}, [](LaunchOptions&) {}},
      {{"--port", "8080"}, [](LaunchOptions& o) { o.port = 8080; }},
      {{"--port=65535"}, [](LaunchOptions& o) { o.port = 65535; }},
      {{"--tls-cert", "c.pem", "--tls-key=k.pem"},
       [](LaunchOptions& o) {
         // The two files share a case because either option without the other is refused.
         o.tls = TlsFiles{"c.pem", "k.pem"};
       }},
      {{"--access-ttl", "1s"}, [](LaunchOptions& o) { o.accounts.accessTtl = seconds(1); }},
      {{"--access-ttl=1ms"}, [](LaunchOptions& o) { o.accounts.accessTtl = milliseconds(1); }},
      {{"--refresh-ttl", "2h"}, [](LaunchOptions& o) { o.accounts.refreshTtl = hours(2); }},
      {{"--refresh-delay", "300ms"},
       [](LaunchOptions& o) { o.accounts.refreshDelay = milliseconds(300); }},
      {{"--device-interval", "3600"},
       [](LaunchOptions& o) { o.accounts.deviceIntervalSeconds = 3600; }},
      {{"--device-approve-after=0"}, [](LaunchOptions& o) { o.accounts.deviceApproveAfter = 0; }},
      {{"--seed-machines", "100000"}, [](LaunchOptions& o) { o.seedMachines = 100000; }},
      {{"--data-dir", "/srv/data"}, [](LaunchOptions& o) { o.dataDir = "/srv/data"; }},
      // A value is taken as it comes, even when it looks like an option.
      {{"--data-dir", "--port"}, [](LaunchOptions& o) { o.dataDir = "--port"; }},
      {{"--op-queued", "0"}, [](LaunchOptions& o) { o.timing.queued = {}; }},
      {{"--op-step", "1h"}, [](LaunchOptions& o) { o.timing.step = hours(1); }},
      {{"--snapshot-pending=150ms"},
       [](LaunchOptions& o) { o.timing.snapshotPending = milliseconds(150); }},
      {{"--fake-clock", "2025-06-01T12:00:00.5+02:00"},
       [](LaunchOptions& o) { o.fakeStart = TimePoint(seconds(1748772000) + milliseconds(500)); }},
      {{"--ssh-user", "bob"}, [](LaunchOptions& o) { o.sshUser = "bob"; }},
      {{"--public-ports=off"}, [](LaunchOptions& o) { o.publicPorts = false; }},
      {{"--public-ports", "off", "--public-ports", "on"}, [](LaunchOptions&) {}},
      {{"--sshd", "none"}, [](LaunchOptions& o) { o.sshd = ""; }},
      {{"--sshd=/opt/sshd"}, [](LaunchOptions& o) { o.sshd = "/opt/sshd"; }},
      {{"--port", "1", "--port", "2"}, [](LaunchOptions& o) { o.port = 2; }},
      {{"--help"}, [](LaunchOptions& o) { o.help = true; }},
      {{"-h", "--port", "1"},
       [](LaunchOptions& o) {
         // "-h" is the short form of "--help". Parsing goes on after it, so the port that follows
         // must still be set.
         o.help = true;
         o.port = 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto got = parseLaunchOptions(c.args);
    // The options are dereferenced below, so a refused case ends the test here, and the cases
    // after it do not run.
    ASSERT_TRUE(got) << got.error().message();
    // Fresh for each case, so one case's changes cannot leak into the next.
    LaunchOptions want;
    c.want(want);
    EXPECT_EQ(describe(*got), describe(want));
  }
}

// Messages are compared whole, so rewording one in the parser means changing it here too.
TEST(LaunchOptions, BadOptionsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Numeric cases sit just past a bound where they can: 100001 seeds against a limit of 100000, or
  // one second into 2200 for the clock. A missing value and an empty one are told apart: "--port"
  // at the end needs a value, while "--port=" has one that is not a port. Lower bounds differ by
  // option: 0s is too short for --access-ttl, while --op-step only refuses negative times. As
  // "--help" takes no value, "--help=yes" is unknown as a whole.
  const Case cases[] = {
      {{"--port", "http"}, "invalid port \"http\": want 0 to 65535"},
      {{"--port=70000"}, "invalid port \"70000\": want 0 to 65535"},
      {{"--port="}, "invalid port \"\": want 0 to 65535"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "1", "--sshd"}, "--sshd needs a value"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-cert=", "--tls-key", "k.pem"}, "--tls-cert needs a file name"},
      {{"--addr", "0.0.0.0"}, "unknown option --addr"},
      {{"-port", "1"}, "unknown option -port"},
      {{"serve"}, "unknown option serve"},
      {{"--help=yes"}, "unknown option --help=yes"},
      {{"--access-ttl", "0s"}, "invalid --access-ttl \"0s\": want at least 1ms"},
      {{"--refresh-ttl", "soon"}, "invalid --refresh-ttl: time: invalid duration \"soon\""},
      {{"--op-step=-1s"}, "invalid --op-step \"-1s\": want at least 0s"},
      {{"--device-interval", "0"}, "invalid --device-interval \"0\": want 1 to 3600"},
      {{"--device-approve-after", "1000001"},
       "invalid --device-approve-after \"1000001\": want 0 to 1000000"},
      {{"--seed-machines", "-1"}, "invalid --seed-machines \"-1\": want 0 to 100000"},
      {{"--seed-machines=100001"}, "invalid --seed-machines \"100001\": want 0 to 100000"},
      {{"--fake-clock=2200-01-01T00:00:01Z"},
       "invalid --fake-clock \"2200-01-01T00:00:01Z\": want an RFC 3339 time from 1970 to "
       "2200, like 2025-06-01T12:00:00Z"},
      {{"--ssh-user="}, "--ssh-user needs an account name"},
      {{"--public-ports", "yes"}, "invalid --public-ports \"yes\": want on or off"},
      {{"--sshd="}, "--sshd needs a file name"},
      {{"--data-dir", ""}, "--data-dir needs a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto got = parseLaunchOptions(c.args);
    // A case that parses after all must stop here, before error() is asked of a result that holds
    // options.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The defaults the help and the README state are the ones in force, for every option whose
// default is a value rather than a description.
TEST(LaunchOptions, StatedDefaultsAreTheDefaults) {
  // These have no default that could be parsed back: theirs is a description, or, for "--help",
  // there is no value to give. A new option of that kind belongs in this set, otherwise its text
  // is fed to the parser below.
  const std::set<std::string_view> described = {"--tls-cert",   "--tls-key",  "--data-dir",
                                                "--fake-clock", "--ssh-user", "--help"};
  size_t checked = 0;
  for (const auto& spec : launchOptionTable()) {
    if (described.contains(spec.name)) continue;
    SCOPED_TRACE(spec.name);
    // The stated default is given back as if typed, so a stated "15m" becomes "--access-ttl=15m".
    // The result must equal options that were never touched; a default changed in the table but
    // not in LaunchOptions, or the reverse, shows up here.
    auto got = parseLaunchOptions({fmt::format("{}={}", spec.name, spec.defaultText)});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(describe(*got), describe(LaunchOptions{}));
    ++checked;
  }
  // The help lists 18 options and six are set aside above, which leaves 12. The count keeps the
  // loop from passing on an empty table, and it has to grow with each new option whose default is
  // a value.
  EXPECT_EQ(checked, 12u);
}

// The text is compared character by character, so a changed description, column or line break
// needs the same change here. Neighbouring literals join into one string: the --op-step line is
// split in the source but is a single line of output.
TEST(LaunchOptions, HelpIsTheTextWeShip) {
  EXPECT_EQ(
      launchUsage(),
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
      "  --op-step DURATION        how long each step of a running operation takes (default "
      "500ms)\n"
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
      "Durations are written like 30s, 15m, 1h30m or 250ms.\n");
}

// The option cells of README.md's table of options: "--name VALUE" to the row's default.
std::map<std::string, std::string> readmeOptions() {
  std::ifstream in(SKELVANE_TESTDATA "/../../devserver/README.md");
  // A file that cannot be opened is reported here, but the function still runs on and returns an
  // empty map, which the calling test then stops at.
  EXPECT_TRUE(in) << "no devserver/README.md";
  std::map<std::string, std::string> out;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    // Only this exact header starts the table. If its wording changes in the README, no rows are
    // collected.
    if (line == "| Option | Default | Meaning |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.starts_with("|---")) continue;
    // The first line that is not a row ends the table, so later tables in the README are not read.
    if (!line.starts_with("|")) break;
    // Cells split at pipes that are not escaped.
    std::vector<std::string> cells(1);
    // Starts after the leading pipe. A row "| `--port N` | 0 | text |" gives " --port N ", " 0 ",
    // " text " and an empty last cell opened by the closing pipe.
    for (size_t i = 1; i < line.size(); ++i) {
      // An escaped pipe belongs to the cell's text: "on\|off" becomes "on|off", the form in which
      // a value name is compared. The extra step skips the pipe, which would otherwise split the
      // cell.
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cells.back() += '|';
        ++i;
      } else if (line[i] == '|') {
        cells.emplace_back();
      } else if (line[i] != '`') {
        // Backticks are dropped, because the option table holds plain text.
        cells.back() += line[i];
      }
    }
    EXPECT_GE(cells.size(), 3u) << line;
    // The check above only records a failure, so a short row is skipped here before its second
    // cell is read.
    if (cells.size() < 3) continue;
    // A cell of spaces alone becomes "": the first erase clears it, and in the second npos + 1
    // wraps to 0, which is valid on an empty string.
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    std::stringstream names(cells[0]);
    // A cell may name several options separated by commas; each of them gets the row's default.
    for (std::string name; std::getline(names, name, ',');) out[trim(name)] = trim(cells[1]);
  }
  return out;
}

TEST(LaunchOptions, TheReadmeListsTheSameOptionsAndDefaults) {
  auto readme = readmeOptions();
  ASSERT_FALSE(readme.empty());
  // Keyed like the README's cells, with the value name included, so "--port N" must match in both
  // parts. Being ordered maps, both sides give sorted names, and the order of rows in either place
  // does not matter.
  std::map<std::string, std::string> table;
  for (const auto& spec : launchOptionTable()) {
    // The README says how to get help elsewhere, not in its table.
    if (spec.name == "--help") continue;
    table[fmt::format("{} {}", spec.name, spec.valueName)] = spec.defaultText;
  }
  std::vector<std::string> readmeNames, tableNames;
  for (const auto& [name, def] : readme) readmeNames.push_back(name);
  for (const auto& [name, def] : table) tableNames.push_back(name);
  // Has to hold before the loop below: with equal names, readme[name] finds an entry instead of
  // inserting an empty one.
  ASSERT_EQ(readmeNames, tableNames);
  for (const auto& [name, def] : table) {
    SCOPED_TRACE(name);
    // An empty default would be a prefix of any text and make the next check pass without
    // comparing anything.
    EXPECT_FALSE(def.empty());
    // Only the start has to agree, so the README may add an explanation after the default.
    EXPECT_TRUE(readme[name].starts_with(def)) << "README says: " << readme[name];
  }
}

}  // namespace
}  // namespace devserver
