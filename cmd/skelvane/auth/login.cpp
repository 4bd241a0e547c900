/*
 * Carries a sign-in from the command line to saved credentials. cmdLogin checks the flags, works
 * out the server, then tries the browser flow and moves to the device code when the browser is
 * ruled out beforehand or the flow returns a fallbackError. Both flows run inside withInviteRetry,
 * which can ask for an invite code and try again. Tokens are stored first and only then used,
 * through the session, to fetch the account that is reported.
 */
#include <fmt/format.h>

#include <iostream>
#include <memory>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/auth/browser_login.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/session.h"
#include "cmd/skelvane/core/stdin.h"
#include "cmd/skelvane/main.h"
#include "internal/text.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/invites.h"

namespace skelvane {
namespace {

using skelvaneapi::Tokens;

using Attempt = std::function<sv::Result<Tokens>(const std::string& invite)>;

// One attempt, and when the service wants an invite it was not given, one more with the code
// the person types.
sv::Result<Tokens> withInviteRetry(app& a, const Attempt& attempt, const std::string& invite) {
  // Only "invite_required" leads to a prompt. An "invite_invalid" goes straight back, and so does
  // whatever the second attempt returns, so there are at most two attempts. An empty answer
  // returns the first error, which tells more than a second request without a code would.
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
  // With code "invite_required" and desc "no invite" this gives "sign-in failed: no invite
  // (invite_required)"; without a desc the code stands alone.
  std::string m = "sign-in failed: " + (desc.empty() ? code : desc + " (" + code + ")");
  if (std::string hint = hintFor(code); !hint.empty()) m += "\nhint: " + hint;
  return m;
}

std::string loginErrorCode(const sv::Error& err) {
  // A loginError carries its code itself, so it is looked for before the error is read as one from
  // the API.
  if (auto l = err.as<loginError>()) return l->code;
  return skelvaneapi::ErrorCode(err);
}

std::string browserUnavailable(app& a) {
  // An SSH session with either display variable set still counts as able to show a browser.
  if (!a.getenv("SSH_CONNECTION").empty() && a.getenv("DISPLAY").empty() &&
      a.getenv("WAYLAND_DISPLAY").empty()) {
    return "this is an SSH session without a display";
  }
  return "";
}

sv::Result<std::string> promptInvite(app& a) {
  // The hook replaces the terminal check and the explanation below, and its answer is returned
  // untrimmed.
  if (a.prompt) return a.prompt("Invite code: ");
  // Without a terminal nobody can answer.
  if (!stdinIsTerminal(a)) return std::string();
  a.err() << "This account is not activated yet; an invite code is needed to sign in.\n"
             "Invite code: ";
  a.err().flush();
  std::string line;
  // A last line that ends without a newline still counts as an answer; only end of input with
  // nothing read is an error.
  if (!std::getline(std::cin, line) && line.empty()) return sv::Error::make("EOF");
  return std::string(sv::trimSpace(line));
}

sv::Error cmdLogin(app& a, const sv::Context& ctx, const std::string&,
                   const std::vector<std::string>& args) {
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
  // Refused before the credentials are read or a request is made, because the device flow is never
  // given the provider.
  if (provider == "google" && (device || noBrowser)) {
    return usagef("Google sign-in requires browser login");
  }

  credStore store(a.configDir);
  auto stored = store.Load();
  if (!stored) return stored.error();
  const std::string server = a.service.serverURL(*stored);
  auto hc = a.service.httpClient();
  if (!hc) return hc.error();
  // The null token source makes a client without credentials, as there are none to send before the
  // sign-in.
  auto api = a.service.clientFor(server, nullptr);
  if (!api) return api.error();

  bool useDevice = device || noBrowser;
  if (!useDevice) {
    if (std::string reason = browserUnavailable(a); !reason.empty()) {
      printSafe(a.err(), "Using the device code sign-in: {}.\n", reason);
      useDevice = true;
    }
  }
  std::optional<Tokens> tokens;
  if (!useDevice) {
    auto tok = withInviteRetry(
        a,
        [&](const std::string& inv) {
          return browserLogin(a, ctx, *api, **hc, server, provider, inv);
        },
        invite);
    if (tok) {
      // Tokens stay unset only after a fallbackError, and that is what lets the device flow below
      // run; any other error ends the command.
      tokens = std::move(*tok);
    } else if (auto fb = tok.error().as<fallbackError>()) {
      printSafe(a.err(), "Using the device code sign-in: {}.\n", fb->reason);
    } else {
      return tok.error();
    }
  }
  if (!tokens) {
    // Reached when the browser was ruled out or fell back, cases the flag check above could not
    // foresee.
    if (provider == "google") return usagef("Google sign-in requires an available browser");
    // With --device the verification page may still be opened; --no-browser only prints its
    // address and the code.
    auto tok = withInviteRetry(
        a, [&](const std::string& inv) { return deviceLogin(a, ctx, *api, !noBrowser, inv); },
        invite);
    if (!tok) return tok.error();
    tokens = std::move(*tok);
  }

  Credentials creds;
  creds.Server = server;
  creds.setTokens(*tokens);
  if (sv::Error e = store.Save(creds)) return e;
  a.service.reset();
  auto me = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.Me(ctx); });
  // The credentials are already on disk here, so a failure ends the command with an error but
  // leaves the login stored.
  if (!me) return me.error();
  a.service.me = *me;
  printSafe(a.out(), "Logged in to {} as {} (user {})\n", server, me->Login, me->UserID);
  return {};
}

}  // namespace skelvane
