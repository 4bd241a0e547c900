// Sign-in without a person at hand: the browser start page redirects straight back to the
// program's loopback callback, and device codes approve themselves after a few polls. Both
// sign in the demo user; /_dev/browser and /_dev/device make them fail instead.
#include <fmt/format.h>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/handlers.h"
#include "devserver/core/digest.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "internal/urlescape.h"

namespace devserver {
namespace {

// Counted from the redirect that hands out the code to the moment the program exchanges it.
constexpr auto kCodeLifetime = std::chrono::minutes(5);
// Kept as a plain number because it is used twice: for the stored expiry and for the "expiresIn"
// the program is told. The two must agree.
constexpr int kDeviceCodeSeconds = 900;

// Only plain http on the loopback interface with a port: the browser carries the sign-in
// code there, and it must never reach another host. Control characters and spaces are
// refused too, so the URL cannot break out of the Location header.
bool loopbackRedirect(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  if (!uri.starts_with(kScheme)) return false;
  // unsigned char keeps bytes above 0x7f from comparing as negative. "#" is refused because
  // parameters appended after it would land in the fragment, and a backslash because browsers may
  // read it as a slash.
  for (unsigned char c : uri)
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '\\') return false;
  auto rest = uri.substr(kScheme.size());
  auto authority = rest.substr(0, rest.find_first_of("/?"));
  // The colon belongs to each host name, so a port is required and "localhost.example:80" does not
  // match.
  for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    if (!authority.starts_with(host)) continue;
    auto port = authority.substr(host.size());
    // Digits only, which also refuses "localhost:80@other". At most five of them, so stoi cannot
    // overflow; the range test then drops 0 and anything from 65536 to 99999.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
      return false;
    int n = std::stoi(std::string(port));
    return n > 0 && n < 65536;
  }
  return false;
}

Reply redirectWith(const std::string& uri,
                   std::initializer_list<std::pair<const char*, std::string>> params) {
  std::string location = uri;
  char sep = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : params) {
    location += fmt::format("{}{}={}", sep, key, sv::queryEscape(value));
    sep = '&';
  }
  Reply r{.status = 302};
  r.headers.push_back({"Location", location});
  // The Location may carry a sign-in code, which must not be kept in a cache.
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

// Sign-in refusals are 400 with a code saying why, as OAuth clients expect.
Reply signInRefusal(std::string code, std::string message) {
  return codeError(400, std::move(code), std::move(message));
}

// Names are matched exactly; for anything else the result is empty and devSetDeviceMode answers
// 400.
std::optional<DeviceMode> parseDeviceMode(std::string_view mode) {
  if (mode == "approve") return DeviceMode::Approve;
  if (mode == "deny") return DeviceMode::Deny;
  if (mode == "expire") return DeviceMode::Expire;
  if (mode == "slow_down") return DeviceMode::SlowDown;
  return std::nullopt;
}

constexpr const char* kDevicePage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>Device sign-in · skelvane-devserver</title></head><body>"
    "<h1>Device sign-in</h1><p>skelvane-devserver approves device codes by itself after a "
    "few polls. You can close this tab.</p></body></html>\n";

}  // namespace

Reply startBrowserSignIn(Call& c) {
  const Request& req = c.req;
  if (req.params.empty())
    return statusError(400,
                       "the sign-in page needs redirect_uri, state, code_challenge and "
                       "code_challenge_method=S256");
  auto redirectUri = req.param("redirect_uri");
  auto state = req.param("state");
  auto challenge = req.param("code_challenge");
  auto provider = req.param("provider");
  // This comes before the other checks and is answered directly. Later refusals travel to
  // redirectUri, so nothing may be sent there until it has passed.
  if (!loopbackRedirect(redirectUri))
    return statusError(400,
                       "redirect_uri must be an http URL on 127.0.0.1, localhost or [::1] with a "
                       "port");
  // Each test overwrites the one before, so the last that fails is reported: an empty state
  // together with a short challenge gives the message about the challenge.
  std::string problem;
  if (state.empty()) problem = "state is required";
  // A SHA-256 digest is 32 bytes, which is 43 characters in base64url without padding.
  if (challenge.size() != 43) problem = "code_challenge must be 43 characters";
  if (req.param("code_challenge_method") != "S256") problem = "code_challenge_method must be S256";
  if (!provider.empty() && provider != "github" && provider != "google")
    problem = "provider must be github or google";
  if (!problem.empty()) return statusError(400, problem);

  auto invite = req.param("invite");
  auto now = c.server.clock().now();
  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    // A failure set through /_dev/browser ends the sign-in here, before a user is made or an
    // invite used.
    if (!a.browserOutcome.error.empty())
      return redirectWith(redirectUri, {{"error", a.browserOutcome.error},
                                        {"error_description", a.browserOutcome.errorDescription},
                                        {"state", state}});
    // Old codes are cleared out whenever a sign-in starts. exchangeSignInCode tests the expiry for
    // itself and does not depend on this.
    a.forgetExpiredCodes(now);
    User& u = a.userNamed(a.signInLogin, now);
    // The invite is checked for every user but redeemed only for one who still needs it, so
    // signing in again with the same link does not use it up further.
    auto invalid = a.checkSignInInvite(u, invite, now);
    if (!invalid && u.needsInvite()) invalid = a.redeemInvite(u, invite, now);
    // From here on the program waiting at redirectUri is told of the failure, with its state,
    // instead of the person at the browser.
    if (invalid)
      return redirectWith(
          redirectUri,
          {{"error", invalid->code}, {"error_description", invalid->message}, {"state", state}});
    auto code = newId("svc_", 24);
    // The challenge and the URI are stored with the code because exchangeSignInCode compares both
    // with what the program sends.
    a.authCodes[code] = {.userId = u.id,
                         .challenge = challenge,
                         .redirectUri = redirectUri,
                         .expires = now + kCodeLifetime};
    // The state goes back unchanged so the program can match this answer to the sign-in it
    // started.
    return redirectWith(redirectUri, {{"code", code}, {"state", state}});
  });
}

Reply exchangeSignInCode(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto code = textField(*body, "code");
  if (!code) return code.error();
  auto verifier = textField(*body, "codeVerifier");
  if (!verifier) return verifier.error();
  auto redirectUri = textField(*body, "redirectUri");
  if (!redirectUri) return redirectUri.error();
  if (code->empty() || verifier->empty() || redirectUri->empty())
    return statusError(400, "\"code\", \"codeVerifier\" and \"redirectUri\" are required");
  auto now = c.server.clock().now();
  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.tokenExchanges;
    auto it = a.authCodes.find(*code);
    // Unknown, spent and expired codes get one and the same answer. A code is no longer good at
    // the very instant of expires.
    if (it == a.authCodes.end() || it->second.expires <= now)
      return signInRefusal("invalid_grant", "the sign-in code is unknown, used or expired");
    // Whatever this attempt brings, the code is spent.
    AuthCode ac = std::move(it->second);
    a.authCodes.erase(it);
    // Compared as text, so even a trailing slash makes a difference.
    if (ac.redirectUri != *redirectUri)
      return signInRefusal("invalid_grant",
                           "redirectUri differs from the one the sign-in started with");
    // The start page saw only the challenge. Deriving it again from the verifier shows that the
    // program asking for tokens is the one that began the sign-in.
    if (codeChallengeS256(*verifier) != ac.challenge)
      return signInRefusal("invalid_grant", "the code verifier does not match the code challenge");
    return jsonReply(200, tokensJson(a.signIn(ac.userId, now)));
  });
}

Reply startDeviceSignIn(Call& c) {
  // The invite is only stored here; whether it is any good first shows when the program polls.
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto invite = textField(*body, "invite");
  if (!invite) return invite.error();
  auto now = c.server.clock().now();
  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.deviceStarts;
    a.forgetExpiredCodes(now);
    auto deviceCode = newId("svd_", 24);
    // Without vowels the code a person reads does not spell words. It has the form BCDF-GHJK.
    constexpr std::string_view kLetters = "BCDFGHJKLMNPQRSTVWXZ";
    auto userCode = randomChars(kLetters, 4) + "-" + randomChars(kLetters, 4);
    a.deviceFlows[deviceCode] = {.userCode = userCode,
                                 .invite = *invite,
                                 .mode = a.deviceMode,
                                 .pendingPolls = 0,
                                 .slowedDown = false,
                                 .expires = now + std::chrono::seconds(kDeviceCodeSeconds)};
    return jsonReply(200, {{"deviceCode", deviceCode},
                           {"userCode", userCode},
                           {"verificationUri", c.server.url() + "/device"},
                           {"interval", a.settings.deviceIntervalSeconds},
                           {"expiresIn", kDeviceCodeSeconds}});
  });
}

Reply pollDeviceSignIn(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto deviceCode = textField(*body, "deviceCode");
  if (!deviceCode) return deviceCode.error();
  if (deviceCode->empty()) return statusError(400, "\"deviceCode\" is required");
  auto now = c.server.clock().now();
  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.devicePolls;
    // The order of the checks below matters: forced or real expiry, denial, a bad invite, slow
    // down, pending, and only then the tokens.
    auto it = a.deviceFlows.find(*deviceCode);
    if (it == a.deviceFlows.end())
      return signInRefusal("invalid_grant", "the device code is unknown or already used");
    DeviceFlow& flow = it->second;
    // Every end but "pending" and "slow down" spends the code.
    auto finish = [&](std::string code, std::string message) {
      a.deviceFlows.erase(it);
      return signInRefusal(std::move(code), std::move(message));
    };
    // In Expire mode the first poll already gets this answer, whatever the clock says.
    if (flow.mode == DeviceMode::Expire || flow.expires <= now)
      return finish("expired_token", "the device code has expired");
    if (flow.mode == DeviceMode::Deny) return finish("access_denied", "the sign-in was denied");
    // Looked up on each poll, so a login changed by /_dev/sign-in-as while the program waits
    // decides who is signed in.
    User& u = a.userNamed(a.signInLogin, now);
    // Checked on every poll without redeeming, so an invite that is no good ends the flow now and
    // not after the pending polls.
    if (auto invalid = a.checkSignInInvite(u, flow.invite, now))
      return finish(invalid->code, invalid->message);
    // Said once per flow; after that the flow goes on as in Approve mode. This poll does not count
    // as a pending one.
    if (flow.mode == DeviceMode::SlowDown && !flow.slowedDown) {
      flow.slowedDown = true;
      return signInRefusal("slow_down", "polling too often; wait 5 seconds longer between polls");
    }
    // With deviceApproveAfter at 2, polls one and two are pending and the third signs in; in
    // SlowDown mode it is the fourth. With 0 the first poll can succeed.
    if (flow.pendingPolls < a.settings.deviceApproveAfter) {
      ++flow.pendingPolls;
      return signInRefusal("authorization_pending", "the sign-in has not been approved yet");
    }
    // Redeemed only now that the sign-in succeeds, so a flow that is abandoned or denied uses up
    // no invite.
    if (u.needsInvite()) {
      if (auto invalid = a.redeemInvite(u, flow.invite, now))
        return finish(invalid->code, invalid->message);
    }
    // This must follow the redemption, which still reads flow.invite. It also makes the code good
    // for one sign-in: another poll gets "invalid_grant".
    a.deviceFlows.erase(it);
    return jsonReply(200, tokensJson(a.signIn(u.id, now)));
  });
}

Reply showDevicePage(Call&) {
  return textReply(200, kDevicePage, "text/html; charset=utf-8");
}

Reply devSetDeviceMode(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto text = textField(*body, "mode");
  if (!text) return text.error();
  auto mode = parseDeviceMode(*text);
  if (!mode) return statusError(400, "\"mode\" must be approve, deny, expire or slow_down");
  // Holds for device codes started from now on, until it is set again.
  c.with([&](State& st) { st.accounts.deviceMode = *mode; });
  return noContent();
}

Reply devSetBrowserOutcome(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto error = textField(*body, "error");
  if (!error) return error.error();
  auto description = textField(*body, "errorDescription");
  if (!description) return description.error();
  // Both texts are replaced together. startBrowserSignIn goes by the error alone, so an empty one
  // brings back normal sign-in whatever the description says.
  c.with([&](State& st) { st.accounts.browserOutcome = {*error, *description}; });
  return noContent();
}

}  // namespace devserver
