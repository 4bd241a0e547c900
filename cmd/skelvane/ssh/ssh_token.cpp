#include <fmt/format.h>

#include <chrono>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

using namespace std::chrono_literals;

constexpr sv::Duration kMaxTokenLife = 30 * 24h;

// Whole days that fit a duration; more is no lifetime anyone means.
constexpr int64_t kMaxDays =
    std::chrono::duration_cast<std::chrono::hours>(sv::Duration::max()).count() / 24;

}  // namespace

sv::Result<sv::Duration> parseDays(std::string_view text) {
  if (!text.ends_with('d')) return sv::parseDuration(text);
  std::string_view digits = text.substr(0, text.size() - 1);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  int64_t days = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9' || days > kMaxDays) {
      ok = false;
      break;
    }
    days = days * 10 + (c - '0');
  }
  if (!ok || days > kMaxDays) {
    return sv::Error::make(fmt::format("invalid number of days {}", sv::quote(text)));
  }
  return (negative ? -days : days) * sv::Duration(24h);
}

sv::Error cmdSSHToken(app& a, const sv::Context& ctx, const std::string&,
                      const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ssh-token");
  std::string ttl;
  bool revoke = false, mosh = false, json = false;
  fs.stringVar(&ttl, "ttl", "",
               "how long the command works: 1h, 24h, 7d... (default: 7d, at most 30d)");
  fs.boolVar(&revoke, "revoke", false,
             "revoke every SSH token of the sandbox and close their sessions");
  fs.boolVar(&mosh, "mosh", false, "print the mosh command instead of the ssh one");
  fs.boolVar(&json, "json", false, "print JSON");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  if (revoke && !ttl.empty()) return usagef("ssh-token: --ttl and --revoke do not go together");
  int64_t seconds = 0;
  if (!ttl.empty()) {
    auto d = parseDays(ttl);
    if (!d || *d < 1s || *d > kMaxTokenLife) {
      return usagef("ssh-token: invalid --ttl {} (1s to 30d, for example 1h, 24h, 7d)",
                    sv::quote(ttl));
    }
    seconds = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
  }
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();

  if (revoke) {
    auto r =
        a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.RevokeSSHTokens(ctx, m->ID); });
    if (!r) return r.error();
    if (json) return printJSON(a.out(), *r);
    printSafe(a.err(), "Revoked {} SSH token(s) of {}.\n", r->Revoked, m->Name);
    return {};
  }

  auto tok = a.service.call(ctx, [&](skelvaneapi::Client& c) {
    return c.CreateSSHToken(ctx, m->ID, {.TTLSeconds = seconds});
  });
  if (!tok) return tok.error();
  if (json) return printJSON(a.out(), *tok);
  const std::string& line = mosh ? tok->MoshCommand : tok->Command;
  if (mosh && line.empty()) return sv::Error::make("this server does not relay mosh");
  // Pasted into a shell, a line feed would end the command and start one of the service's.
  if (!validPasteLine(line)) return invalidConnection(mosh ? "moshCommand" : "command");
  // The one thing a script captures; the advice goes to standard error.
  printSafe(a.out(), "{}\n", line);
  printSafe(a.err(),
            "Paste it into any terminal: no skelvane CLI or SSH key needed. It works until {};\n"
            "anyone with it can open a shell in {}. Revoke: skelvane ssh-token --revoke {}\n",
            localMinute(tok->ExpiresAt), m->Name, m->Name);
  if (m->State != "running") {
    printSafe(a.err(), "{} is {}; start it before connecting: skelvane start {}\n", m->Name,
              stateWord(m->State), m->Name);
  }
  return {};
}

}  // namespace skelvane
