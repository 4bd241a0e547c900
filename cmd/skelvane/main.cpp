/*
 * Starts the program, passes the command line to the command it names, and turns the outcome into
 * messages and an exit status. mainEntry fills the app with streams, environment, clock and
 * configuration directory, which must be in place before run or completions uses it. run parses
 * the global flags and calls the handler found in the command table. The error that comes back
 * goes through exitCode, which words it for the user, and then with the status to trackCommand.
 */
#include "cmd/skelvane/main.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <unordered_map>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/frame/commands.h"
#include "cmd/skelvane/frame/completion.h"
#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/frame/version.h"
#include "cmd/skelvane/telemetry/telemetry.h"
#include "internal/quote.h"
#include "internal/terminal_text.h"
#include "pkg/skelvaneapi/errors.h"

namespace skelvane {

sv::Error run(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("skelvane");
  fs.setUsage([&a] { a.err() << globalUsage(); });
  bool version = false;
  fs.boolVar(&version, "version", false, "print the version");
  if (sv::Error e = parseFlags(fs, args)) return e;
  // Wins over any command that follows the flag, and works without one.
  if (version) return printVersion(a);
  const std::vector<std::string>& rest = fs.args();
  if (rest.empty()) return usagef("missing command");
  const command* c = findCommand(rest.front());
  if (!c) return usagef("unknown command {}", sv::quote(rest.front()));
  // The handler gets the word of the table entry, then the arguments after the command: {"get",
  // "web"} passes on {"web"}. rest is not empty here, so begin() + 1 is valid.
  return c->handler(a, ctx, c->word, std::vector<std::string>(rest.begin() + 1, rest.end()));
}

std::string hintFor(std::string_view code) {
  // Built once, on first use. The keys are views of string literals, which live as long as the
  // program.
  static const std::unordered_map<std::string_view, const char*> hints = {
      {"invite_invalid",
       "the invite code is invalid, expired, revoked or used up; ask an admin for another"},
      {"invite_required",
       "this account is not activated yet: run `skelvane login --invite-code <code>`, or enter "
       "the code in the dashboard"},
      {"unauthenticated", "run `skelvane login` (or check SKELVANE_API_KEY)"},
      {"api_key_expired",
       "create a new key with `skelvane keys create` (signed in) and update SKELVANE_API_KEY"},
      {"api_key_revoked",
       "create a new key with `skelvane keys create` (signed in) and update SKELVANE_API_KEY"},
      {"insufficient_scope",
       "this API key lacks the scope; create a key with the scope it needs (`skelvane keys "
       "create --scope ...`)"},
      {"machine_not_running", "start it with `skelvane start <sandbox>`"},
  };
  auto it = hints.find(code);
  // A code without an entry gives an empty text, and exitCode then prints no hint line.
  return it == hints.end() ? std::string() : it->second;
}

// Messages carry names, arguments and the service's own words, so they are shown with their
// control characters escaped.
int exitCode(app& a, const sv::Error& err) {
  if (!err) return 0;
  // Asking for help is no failure, so it ends with 0 and no message.
  if (err.is<sv::HelpSignal>()) return 0;
  // Carries the status to exit with and prints nothing. It has to be tested before the general
  // case at the end, which would print a message and return 1.
  if (auto x = err.as<exitStatusError>()) return x->code;
  if (auto u = err.as<usageError>()) {
    if (!u->msg.empty()) a.err() << "skelvane: " << sv::terminalSafe(u->msg) << "\n";
    // The help that came with the error is preferred; the global usage stands in when there is
    // none. Wrong usage exits with 2, other reported failures with 1.
    a.err() << (u->help.empty() ? globalUsage() : u->help);
    return 2;
  }
  if (auto api = err.as<skelvaneapi::APIError>()) {
    a.err() << "skelvane: error " << sv::terminalSafe(api->message()) << "\n";
    if (std::string hint = hintFor(api->Code()); !hint.empty()) a.err() << "hint: " << hint << "\n";
    return 1;
  }
  a.err() << "skelvane: " << sv::terminalSafe(err.message()) << "\n";
  return 1;
}

sv::Result<std::string> defaultConfigDir(
    const std::function<std::string(std::string_view)>& getenv) {
  // An empty variable counts as unset. A value of /x gives /x/skelvane, without the .config part
  // that the home directory needs.
  if (std::string x = getenv("XDG_CONFIG_HOME"); !x.empty()) return x + "/skelvane";
  std::string home = getenv("HOME");
  if (home.empty()) {
    // The password database is asked only when HOME is empty. It may have no entry for the user,
    // hence the null check, and the path is copied because the library owns the returned record.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) {
    return sv::Error::wrap("cannot find home directory", sv::Error::make("$HOME is not defined"));
  }
  return home + "/.config/skelvane";
}

int mainEntry(int argc, char** argv) {
  // Has to come before any output through the streams. From here on C stdio and the C++ streams
  // buffer separately, so mixing them could reorder output.
  std::ios::sync_with_stdio(false);
  app a;
  a.stdout_ = &std::cout;
  a.stderr_ = &std::cerr;
  a.getenv = [](std::string_view name) {
    // A string_view need not end in a null character, so the name is copied for the C call. An
    // unset variable becomes an empty text.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  a.now = [] { return sv::fromSystemClock(std::chrono::system_clock::now()); };
  a.openBrowser = openBrowser;
  // Completion runs on every press of Tab: it prints candidates or nothing, and is no
  // command of the person's, so it sends no usage event.
  const bool completing = argc > 1 && argv[1] == kCompleteWord;
  auto dir = defaultConfigDir(a.getenv);
  if (!dir) {
    // Stays silent so that no error text lands in the line being typed.
    if (completing) return 0;
    std::cerr << "skelvane: " << dir.error().message() << "\n";
    return 1;
  }
  a.configDir = *dir;
  if (completing) {
    // completing implies argc is at least 2, so argv + 2 is at most the end; with exactly 2 the
    // word list is empty.
    for (const std::string& c : completions(a, std::vector<std::string>(argv + 2, argv + argc))) {
      std::cout << c << "\n";
    }
    return 0;
  }
  a.started = a.now();
  a.args.assign(argv + 1, argv + argc);
  sv::Error err;
  {
    // The inner block ends the signal handling before the context it refers to, and both before
    // the status is worked out.
    sv::Context ctx;
    sv::SignalCancel signals(ctx);
    err = run(a, ctx, a.args);
  }
  int status = exitCode(a, err);
  // Whatever the command printed is out before the exit waits on the usage event.
  std::cout.flush();
  trackCommand(a, a.args, err, status);
  return status;
}

}  // namespace skelvane
