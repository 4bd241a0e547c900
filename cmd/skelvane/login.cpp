#include "cmd/skelvane/login.h"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "cmd/skelvane/browser_login.h"
#include "cmd/skelvane/cli_errors.h"
#include "cmd/skelvane/fetch.h"
#include "cmd/skelvane/flagsets.h"
#include "cmd/skelvane/json_output.h"
#include "cmd/skelvane/main.h"
#include "cmd/skelvane/version.h"
#include "internal/text.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/invites.h"

namespace skelvane {
namespace {

using skelvaneapi::Tokens;

// The device-code defaults when the service gives none, and the back-off of "slow_down".
constexpr std::chrono::seconds kDefaultInterval{5};
constexpr int64_t kDefaultLifetimeSec = 900;
constexpr std::chrono::seconds kSlowDownStep{5};

using Attempt = std::function<sv::Result<Tokens>(const std::string& invite)>;

// One attempt, and when the service wants an invite it was not given, one more with the code
// the person types.
sv::Result<Tokens> withInviteRetry(app& a, const Attempt& attempt, const std::string& invite) {
  sv::Result<Tokens> first = attempt(invite);
  if (first || loginErrorCode(first.error()) != "invite_required") return first;
  auto answer = promptInvite(a);
  if (!answer) return answer.error();
  std::string code = skelvaneapi::NormalizeInviteCode(*answer);
  if (code.empty()) return first;
  return attempt(code);
}

}  // namespace

std::string loginError::message() const {
  std::string m = "sign-in failed: " + (desc.empty() ? code : desc + " (" + code + ")");
  if (std::string hint = hintFor(code); !hint.empty()) m += "\nhint: " + hint;
  return m;
}

std::string loginErrorCode(const sv::Error& err) {
  if (auto l = err.as<loginError>()) return l->code;
  return skelvaneapi::ErrorCode(err);
}

std::string browserUnavailable(app& a) {
  if (!a.getenv("SSH_CONNECTION").empty() && a.getenv("DISPLAY").empty() &&
      a.getenv("WAYLAND_DISPLAY").empty()) {
    return "this is an SSH session without a display";
  }
  return "";
}

sv::Result<std::string> promptInvite(app& a) {
  if (a.prompt) return a.prompt("Invite code: ");
  // Only the process's own input can be a terminal; without one nobody can answer.
  if (a.stdin_ || !isatty(0)) return std::string();
  a.err() << "This account is not activated yet; an invite code is needed to sign in.\n"
             "Invite code: ";
  a.err().flush();
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return sv::Error::make("EOF");
  return std::string(sv::trimSpace(line));
}

sv::Result<Tokens> pollDevice(const sv::Context& ctx, const skelvaneapi::Client& api,
                              const skelvaneapi::DeviceStart& start, const Clock& clock,
                              const Sleeper& sleep) {
  const sv::Time began = clock();
  const int64_t lifetime = start.ExpiresIn > 0 ? start.ExpiresIn : kDefaultLifetimeSec;
  const sv::Time deadline = sv::Time::unix(began.sec + lifetime, began.nsec);
  std::chrono::nanoseconds interval =
      start.Interval > 0 ? std::chrono::seconds(start.Interval) : kDefaultInterval;
  while (clock() <= deadline) {
    if (sv::Error e = sleep(ctx, interval)) return e;
    auto tok = api.PollDeviceToken(ctx, start.DeviceCode);
    if (tok) return tok;
    const std::string code = skelvaneapi::ErrorCode(tok.error());
    if (code == "authorization_pending") continue;
    if (code == "slow_down") {
      interval += kSlowDownStep;
      continue;
    }
    if (code == "access_denied") return sv::Error::make("sign-in was denied");
    if (code == "expired_token") break;
    if (code == "invite_required" || code == "invite_invalid") {
      return sv::makeError<loginError>(code, tok.error().as<skelvaneapi::APIError>()->message());
    }
    return tok.error();
  }
  return sv::Error::make("the code expired; run `skelvane login` again");
}

sv::Result<Tokens> deviceLogin(app& a, const sv::Context& ctx, const skelvaneapi::Client& api,
                               bool openPage, const std::string& invite) {
  auto start = api.StartDeviceLoginWith(ctx, {.Invite = invite});
  if (!start) return start.error();
  a.err() << fmt::format("To sign in, open {}\nand enter the code: {}\n", start->VerificationURI,
                         start->UserCode);
  // A browser that does not open changes nothing: the instructions are on the screen.
  if (openPage) a.openBrowser(start->VerificationURI);
  return pollDevice(
      ctx, api, *start, a.now,
      [&a](const sv::Context& c, std::chrono::nanoseconds d) { return a.wait(c, d); });
}

sv::Error cmdLogin(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("login");
  bool device = false, noBrowser = false;
  std::string provider, invite;
  fs.boolVar(&device, "device", false, "sign in with a device code instead of the browser");
  fs.boolVar(&noBrowser, "no-browser", false, "do not open a browser (implies --device)");
  fs.stringVar(&provider, "provider", "",
               "sign-in provider: github or google (default: choose an account in the browser)");
  fs.stringVar(&invite, "invite-code", "",
               "invite code (6 digits, e.g. 482913) for an account that is not activated yet; "
               "asked for when the server needs one");
  fs.stringVar(&invite, "invite", "", "alias of --invite-code");
  if (sv::Error e = noArgs(fs, args)) return e;
  invite = skelvaneapi::NormalizeInviteCode(invite);
  if (!provider.empty() && provider != "github" && provider != "google") {
    return usagef("provider must be github or google");
  }
  if (provider == "google" && (device || noBrowser)) {
    return usagef("Google sign-in requires browser login");
  }

  credStore store(a.configDir);
  auto stored = store.Load();
  if (!stored) return stored.error();
  const std::string server = a.serverURL(*stored);
  auto hc = a.httpClient();
  if (!hc) return hc.error();
  skelvaneapi::Client api = skelvaneapi::NewClient(server, *hc, nullptr);
  api.UserAgent = std::string("skelvane-cli/") + kVersion;

  bool useDevice = device || noBrowser;
  if (!useDevice) {
    if (std::string reason = browserUnavailable(a); !reason.empty()) {
      a.err() << "Using the device code sign-in: " << reason << ".\n";
      useDevice = true;
    }
  }
  std::optional<Tokens> tokens;
  if (!useDevice) {
    auto tok = withInviteRetry(
        a,
        [&](const std::string& inv) {
          return browserLogin(a, ctx, api, **hc, server, provider, inv);
        },
        invite);
    if (tok) {
      tokens = std::move(*tok);
    } else if (auto fb = tok.error().as<fallbackError>()) {
      a.err() << "Using the device code sign-in: " << fb->reason << ".\n";
    } else {
      return tok.error();
    }
  }
  if (!tokens) {
    if (provider == "google") return usagef("Google sign-in requires an available browser");
    auto tok = withInviteRetry(
        a, [&](const std::string& inv) { return deviceLogin(a, ctx, api, !noBrowser, inv); },
        invite);
    if (!tok) return tok.error();
    tokens = std::move(*tok);
  }

  Credentials creds;
  creds.Server = server;
  creds.setTokens(*tokens);
  if (sv::Error e = store.Save(creds)) return e;
  a.api.reset();
  a.ts.reset();
  auto me = fetch(a, ctx, [&](skelvaneapi::Client& c) { return c.Me(ctx); });
  if (!me) return me.error();
  a.me = *me;
  a.out() << fmt::format("Logged in to {} as {} (user {})\n", server, me->Login, me->UserID);
  return {};
}

sv::Error cmdLogout(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("logout");
  if (sv::Error e = noArgs(fs, args)) return e;
  credStore store(a.configDir);
  auto stored = store.Load();
  if (!stored) return stored.error();
  if (!*stored) {
    a.out() << "Not logged in.\n";
    return {};
  }
  const Credentials& creds = **stored;
  auto hc = a.httpClient();
  if (!hc) return hc.error();
  // The session being ended is the stored one, whatever server or key this run would use.
  a.api = std::make_shared<skelvaneapi::Client>(
      skelvaneapi::NewClient(normalizeServer(creds.Server), *hc,
                             std::make_shared<skelvaneapi::StaticToken>(creds.AccessToken)));
  if (sv::Error e = a.api->Logout(ctx); e && skelvaneapi::ErrorCode(e) != "unauthenticated") {
    a.err() << "warning: server-side logout failed: " << e.message() << "\n";
  }
  if (sv::Error e = store.Delete()) return e;
  a.out() << "Logged out of " << creds.Server << "\n";
  return {};
}

sv::Error cmdWhoami(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("whoami");
  bool asJSON = false;
  fs.boolVar(&asJSON, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  std::optional<skelvaneapi::Me> me;
  std::string base;
  sv::Error err = a.call(ctx, [&](skelvaneapi::Client& c) {
    auto m = c.Me(ctx);
    if (!m) return m.error();
    me = std::move(*m);
    base = c.BaseURL;
    return sv::Error();
  });
  if (err) return err;
  a.me = me;
  if (asJSON) return printJSON(a.out(), *me);
  a.out() << fmt::format("{} (user {}) on {}\n", me->Login, me->UserID, base);
  return {};
}

}  // namespace skelvane
