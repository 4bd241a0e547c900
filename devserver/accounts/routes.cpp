// The signed-in identity, token refresh and logout, and the /_dev/ controls over users.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/auth.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

void answerRefresh(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto token = textField(*body, "refreshToken", res);
  if (!token) return;
  if (token->empty()) {
    writeStatusError(res, 400, "\"refreshToken\" is required");
    return;
  }
  auto delay = s.store().with([](State& st) { return st.accounts.settings.refreshDelay; });
  if (delay.count() > 0) s.clock().sleep("refresh delay", delay);
  s.store().with([&](State& st) {
    Accounts& a = st.accounts;
    ++a.stats.refreshes;
    if (const Session* session = a.refresh(*token, s.clock().now())) {
      writeJson(res, 200, tokensJson(*session));
      return;
    }
    ++a.stats.refreshesRefused;
    writeStatusError(res, 401, "refresh token is invalid or expired");
  });
}

// Sets the flags a body names on the user of its "login", made when missing.
void changeUser(Server& s, const nlohmann::json& body, httplib::Response& res) {
  auto login = textField(body, "login", res);
  if (!login) return;
  if (login->empty()) {
    writeStatusError(res, 400, "\"login\" is required");
    return;
  }
  std::optional<bool> activated, admin, inviteRequired;
  for (auto [key, flag] : {std::pair{"activated", &activated}, std::pair{"admin", &admin},
                           std::pair{"inviteRequired", &inviteRequired}}) {
    auto v = field<bool>(body, key, Null::Wrong, fmt::format("\"{}\" must be a boolean", key));
    if (!v) {
      writeStatusError(res, 400, v.error().message());
      return;
    }
    *flag = *v;
  }
  // A null name clears it.
  auto name = field<std::string>(body, "name", Null::Zero, "\"name\" must be a string");
  if (!name) {
    writeStatusError(res, 400, name.error().message());
    return;
  }
  s.store().with([&](State& st) {
    auto now = s.clock().now();
    User& u = st.accounts.userNamed(*login, now);
    if (activated) {
      u.activated = *activated;
      u.activatedAt = u.activated ? std::optional(now) : std::nullopt;
    }
    if (admin) u.admin = *admin;
    if (inviteRequired) u.inviteRequired = *inviteRequired;
    if (*name) u.name = **name;
    writeJson(res, 200, meJson(u));
  });
}

}  // namespace

void addAccountRoutes(Server& s) {
  s.route(Method::Get, "/v1/me", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res);
    if (!p) return;
    s.store().with(
        [&](State& st) { writeJson(res, 200, meJson(*st.accounts.findUser(p->userId))); });
  });

  s.route(Method::Post, "/v1/auth/refresh",
          [&s](const auto& req, auto& res) { answerRefresh(s, req, res); });

  s.route(Method::Post, "/v1/auth/logout", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res);
    if (!p) return;
    if (p->viaApiKey()) {
      writeStatusError(res, 403, "an API key has no session to log out of; revoke the key instead");
      return;
    }
    s.store().with([&](State& st) { st.accounts.signOut(p->accessToken); });
    res.status = 204;
  });

  s.route(Method::Post, "/_dev/login", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res, EmptyBody::Object);
    if (!body) return;
    auto login = textField(*body, "login", res);
    if (!login) return;
    s.store().with([&](State& st) {
      Accounts& a = st.accounts;
      auto now = s.clock().now();
      const User& u = a.userNamed(login->empty() ? kDemoLogin : *login, now);
      writeJson(res, 200, tokensJson(a.signIn(u.id, now)));
    });
  });

  s.route(Method::Post, "/_dev/sign-in-as", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    auto login = textField(*body, "login", res);
    if (!login) return;
    s.store().with([&](State& st) {
      Accounts& a = st.accounts;
      a.signInLogin = a.userNamed(login->empty() ? kDemoLogin : *login, s.clock().now()).login;
      res.status = 204;
    });
  });

  s.route(Method::Post, "/_dev/users", [&s](const auto& req, auto& res) {
    if (auto body = readJsonObject(req, res)) changeUser(s, *body, res);
  });

  s.route(Method::Get, "/_dev/stats", [&s](const auto&, auto& res) {
    s.store().with([&](State& st) {
      const AccountStats& c = st.accounts.stats;
      writeJson(res, 200,
                {{"refreshes", c.refreshes},
                 {"refreshesRefused", c.refreshesRefused},
                 {"deviceStarts", c.deviceStarts},
                 {"devicePolls", c.devicePolls},
                 {"tokenExchanges", c.tokenExchanges}});
    });
  });
}

}  // namespace devserver
