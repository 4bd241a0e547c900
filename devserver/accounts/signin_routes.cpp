// Sign-in without a person at hand: the browser start page redirects straight back to the
// program's loopback callback, and device codes approve themselves after a few polls. Both
// sign in the demo user; /_dev/browser and /_dev/device make them fail instead.
#include <fmt/format.h>

#include "devserver/accounts/account_json.h"
#include "devserver/core/digest.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "internal/urlescape.h"

namespace devserver {
namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(5);
constexpr int kDeviceCodeSeconds = 900;

// Only plain http on the loopback interface with a port: the browser carries the sign-in
// code there, and it must never reach another host. Control characters and spaces are
// refused too, so the URL cannot break out of the Location header.
bool loopbackRedirect(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  if (!uri.starts_with(kScheme)) return false;
  for (unsigned char c : uri)
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '\\') return false;
  auto rest = uri.substr(kScheme.size());
  auto authority = rest.substr(0, rest.find_first_of("/?"));
  for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    if (!authority.starts_with(host)) continue;
    auto port = authority.substr(host.size());
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
      return false;
    int n = std::stoi(std::string(port));
    return n > 0 && n < 65536;
  }
  return false;
}

void redirectWith(httplib::Response& res, const std::string& uri,
                  std::initializer_list<std::pair<const char*, std::string>> params) {
  std::string location = uri;
  char sep = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : params) {
    location += fmt::format("{}{}={}", sep, key, sv::queryEscape(value));
    sep = '&';
  }
  res.status = 302;
  res.set_header("Location", location);
  res.set_header("Cache-Control", "no-store");
}

// Sign-in refusals are 400 with a code saying why, as OAuth clients expect.
void refuse(httplib::Response& res, std::string code, std::string message) {
  writeCodeError(res, 400, std::move(code), std::move(message));
}

void startBrowserSignIn(Server& s, const httplib::Request& req, httplib::Response& res) {
  if (req.params.empty()) {
    writeStatusError(res, 400,
                     "the sign-in page needs redirect_uri, state, code_challenge and "
                     "code_challenge_method=S256");
    return;
  }
  auto redirectUri = req.get_param_value("redirect_uri");
  auto state = req.get_param_value("state");
  auto challenge = req.get_param_value("code_challenge");
  auto provider = req.get_param_value("provider");
  if (!loopbackRedirect(redirectUri)) {
    writeStatusError(res, 400,
                     "redirect_uri must be an http URL on 127.0.0.1, localhost or [::1] with a "
                     "port");
    return;
  }
  std::string problem;
  if (state.empty()) problem = "state is required";
  if (challenge.size() != 43) problem = "code_challenge must be 43 characters";
  if (req.get_param_value("code_challenge_method") != "S256")
    problem = "code_challenge_method must be S256";
  if (!provider.empty() && provider != "github" && provider != "google")
    problem = "provider must be github or google";
  if (!problem.empty()) {
    writeStatusError(res, 400, problem);
    return;
  }

  auto invite = req.get_param_value("invite");
  auto now = s.clock().now();
  s.store().with([&](State& st) {
    Accounts& a = st.accounts;
    if (!a.browserOutcome.error.empty()) {
      redirectWith(res, redirectUri,
                   {{"error", a.browserOutcome.error},
                    {"error_description", a.browserOutcome.errorDescription},
                    {"state", state}});
      return;
    }
    a.forgetExpiredCodes(now);
    User& u = a.userNamed(a.signInLogin, now);
    auto invalid = a.checkSignInInvite(u, invite, now);
    if (!invalid && u.needsInvite()) invalid = a.redeemInvite(u, invite, now);
    if (invalid) {
      redirectWith(
          res, redirectUri,
          {{"error", invalid->code}, {"error_description", invalid->message}, {"state", state}});
      return;
    }
    auto code = newId("svc_", 24);
    a.authCodes[code] = {.userId = u.id,
                         .challenge = challenge,
                         .redirectUri = redirectUri,
                         .expires = now + kCodeLifetime};
    redirectWith(res, redirectUri, {{"code", code}, {"state", state}});
  });
}

void exchangeCode(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto code = textField(*body, "code", res);
  if (!code) return;
  auto verifier = textField(*body, "codeVerifier", res);
  if (!verifier) return;
  auto redirectUri = textField(*body, "redirectUri", res);
  if (!redirectUri) return;
  if (code->empty() || verifier->empty() || redirectUri->empty()) {
    writeStatusError(res, 400, "\"code\", \"codeVerifier\" and \"redirectUri\" are required");
    return;
  }
  auto now = s.clock().now();
  s.store().with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.tokenExchanges;
    auto it = a.authCodes.find(*code);
    if (it == a.authCodes.end() || it->second.expires <= now) {
      refuse(res, "invalid_grant", "the sign-in code is unknown, used or expired");
      return;
    }
    // Whatever this attempt brings, the code is spent.
    AuthCode ac = std::move(it->second);
    a.authCodes.erase(it);
    if (ac.redirectUri != *redirectUri) {
      refuse(res, "invalid_grant", "redirectUri differs from the one the sign-in started with");
      return;
    }
    if (codeChallengeS256(*verifier) != ac.challenge) {
      refuse(res, "invalid_grant", "the code verifier does not match the code challenge");
      return;
    }
    writeJson(res, 200, tokensJson(a.signIn(ac.userId, now)));
  });
}

void startDeviceSignIn(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto invite = textField(*body, "invite", res);
  if (!invite) return;
  auto now = s.clock().now();
  s.store().with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.deviceStarts;
    a.forgetExpiredCodes(now);
    auto deviceCode = newId("svd_", 24);
    constexpr std::string_view kLetters = "BCDFGHJKLMNPQRSTVWXZ";
    auto userCode = randomChars(kLetters, 4) + "-" + randomChars(kLetters, 4);
    a.deviceFlows[deviceCode] = {.userCode = userCode,
                                 .invite = *invite,
                                 .mode = a.deviceMode,
                                 .pendingPolls = 0,
                                 .slowedDown = false,
                                 .expires = now + std::chrono::seconds(kDeviceCodeSeconds)};
    writeJson(res, 200,
              {{"deviceCode", deviceCode},
               {"userCode", userCode},
               {"verificationUri", s.url() + "/device"},
               {"interval", a.settings.deviceIntervalSeconds},
               {"expiresIn", kDeviceCodeSeconds}});
  });
}

void pollDeviceSignIn(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto deviceCode = textField(*body, "deviceCode", res);
  if (!deviceCode) return;
  if (deviceCode->empty()) {
    writeStatusError(res, 400, "\"deviceCode\" is required");
    return;
  }
  auto now = s.clock().now();
  s.store().with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.devicePolls;
    auto it = a.deviceFlows.find(*deviceCode);
    if (it == a.deviceFlows.end()) {
      refuse(res, "invalid_grant", "the device code is unknown or already used");
      return;
    }
    DeviceFlow& flow = it->second;
    // Every end but "pending" and "slow down" spends the code.
    auto finish = [&](std::string code, std::string message) {
      a.deviceFlows.erase(it);
      refuse(res, std::move(code), std::move(message));
    };
    if (flow.mode == DeviceMode::Expire || flow.expires <= now)
      return finish("expired_token", "the device code has expired");
    if (flow.mode == DeviceMode::Deny) return finish("access_denied", "the sign-in was denied");
    User& u = a.userNamed(a.signInLogin, now);
    if (auto invalid = a.checkSignInInvite(u, flow.invite, now))
      return finish(invalid->code, invalid->message);
    if (flow.mode == DeviceMode::SlowDown && !flow.slowedDown) {
      flow.slowedDown = true;
      return refuse(res, "slow_down", "polling too often; wait 5 seconds longer between polls");
    }
    if (flow.pendingPolls < a.settings.deviceApproveAfter) {
      ++flow.pendingPolls;
      return refuse(res, "authorization_pending", "the sign-in has not been approved yet");
    }
    if (u.needsInvite()) {
      if (auto invalid = a.redeemInvite(u, flow.invite, now))
        return finish(invalid->code, invalid->message);
    }
    a.deviceFlows.erase(it);
    writeJson(res, 200, tokensJson(a.signIn(u.id, now)));
  });
}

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

void addSignInRoutes(Server& s) {
  s.route(Method::Get, "/auth/cli/start",
          [&s](const auto& req, auto& res) { startBrowserSignIn(s, req, res); });
  s.route(Method::Post, "/v1/auth/cli/token",
          [&s](const auto& req, auto& res) { exchangeCode(s, req, res); });
  s.route(Method::Post, "/v1/auth/device",
          [&s](const auto& req, auto& res) { startDeviceSignIn(s, req, res); });
  s.route(Method::Post, "/v1/auth/device/token",
          [&s](const auto& req, auto& res) { pollDeviceSignIn(s, req, res); });
  s.route(Method::Get, "/device",
          [](const auto&, auto& res) { res.set_content(kDevicePage, "text/html; charset=utf-8"); });

  s.route(Method::Post, "/_dev/device", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto text = textField(*body, "mode", res);
    if (!text) return;
    auto mode = parseDeviceMode(*text);
    if (!mode) {
      writeStatusError(res, 400, "\"mode\" must be approve, deny, expire or slow_down");
      return;
    }
    s.store().with([&](State& st) { st.accounts.deviceMode = *mode; });
    res.status = 204;
  });

  s.route(Method::Post, "/_dev/browser", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto error = textField(*body, "error", res);
    if (!error) return;
    auto description = textField(*body, "errorDescription", res);
    if (!description) return;
    s.store().with([&](State& st) { st.accounts.browserOutcome = {*error, *description}; });
    res.status = 204;
  });
}

}  // namespace devserver
