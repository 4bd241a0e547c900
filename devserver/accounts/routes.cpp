// The signed-in identity, token refresh and logout, and the /_dev/ controls over users.
#include <fmt/format.h>

#include "devserver/accounts/account_json.h"
#include "devserver/accounts/handlers.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"

namespace devserver {

Reply refreshTokens(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto token = textField(*body, "refreshToken");
  if (!token) return token.error();
  if (token->empty()) return statusError(400, "\"refreshToken\" is required");
  // The delay is read in a short section of its own and slept outside it, so the store is not held
  // while this request waits.
  auto delay = c.with([](State& st) { return st.accounts.settings.refreshDelay; });
  if (delay.count() > 0) c.server.clock().sleep("refresh delay", delay);
  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    // Each attempt that carries a token counts here, and the refused ones below as well: three
    // attempts with one refused give 3 and 1. Requests turned away for a bad body count in
    // neither.
    ++a.stats.refreshes;
    // The clock is read after the delay, so a token that expires during the wait is judged by the
    // later time.
    if (const Session* session = a.refresh(*token, c.server.clock().now()))
      return jsonReply(200, tokensJson(*session));
    ++a.stats.refreshesRefused;
    return statusError(401, "refresh token is invalid or expired");
  });
}

Reply getMe(Call& c) {
  return c.with(
      [&](State& st) { return jsonReply(200, meJson(*st.accounts.findUser(c.caller().userId))); });
}

Reply logOut(Call& c) {
  // signOut goes by the access token, which is empty when the call came with an API key.
  if (c.caller().viaApiKey())
    return statusError(403, "an API key has no session to log out of; revoke the key instead");
  c.with([&](State& st) { st.accounts.signOut(c.caller().accessToken); });
  return noContent();
}

Reply devLogin(Call& c) {
  // EmptyBody::Object lets a request without a body through as an empty object, which then signs
  // in the demo user.
  auto body = readJsonObject(c.req, EmptyBody::Object);
  if (!body) return body.error();
  auto login = textField(*body, "login");
  if (!login) return login.error();
  return c.with([&](State& st) {
    Accounts& a = st.accounts;
    auto now = c.server.clock().now();
    // userNamed makes the user when there is none, so a login nobody has used yet works here
    // without any setup.
    const User& u = a.userNamed(login->empty() ? kDemoLogin : *login, now);
    return jsonReply(200, tokensJson(a.signIn(u.id, now)));
  });
}

Reply devSignInAs(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto login = textField(*body, "login");
  if (!login) return login.error();
  c.with([&](State& st) {
    Accounts& a = st.accounts;
    // The browser and device flows look this login up when they need their user, so it takes
    // effect on sign-ins from now on. Sessions that exist already are not touched.
    a.signInLogin = a.userNamed(login->empty() ? kDemoLogin : *login, c.server.clock().now()).login;
  });
  return noContent();
}

// Sets the flags a body names on the user of its "login", made when missing.
Reply devChangeUser(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto login = textField(*body, "login");
  if (!login) return login.error();
  if (login->empty()) return statusError(400, "\"login\" is required");
  // Left empty, each means the body did not name the flag. That is how {"admin": false} takes the
  // right away while {} leaves it as it was.
  std::optional<bool> activated, admin, inviteRequired;
  // The pairs carry pointers to the three optionals, so the loop fills them in place. All fields
  // are parsed before the store is entered, and a wrong type therefore neither makes nor changes a
  // user.
  for (auto [key, flag] : {std::pair{"activated", &activated}, std::pair{"admin", &admin},
                           std::pair{"inviteRequired", &inviteRequired}}) {
    auto v = field<bool>(*body, key, Null::Wrong, fmt::format("\"{}\" must be a boolean", key));
    if (!v) return statusError(400, v.error().message());
    *flag = *v;
  }
  // A null name clears it.
  auto name = field<std::string>(*body, "name", Null::Zero, "\"name\" must be a string");
  if (!name) return statusError(400, name.error().message());
  return c.with([&](State& st) {
    auto now = c.server.clock().now();
    User& u = st.accounts.userNamed(*login, now);
    // activatedAt follows the flag: true sets it to now, even for a user who was active before,
    // and false clears it.
    if (activated) {
      u.activated = *activated;
      u.activatedAt = u.activated ? std::optional(now) : std::nullopt;
    }
    if (admin) u.admin = *admin;
    if (inviteRequired) u.inviteRequired = *inviteRequired;
    // The outer optional tells whether the body named a name at all; without one the old name
    // stays.
    if (*name) u.name = **name;
    return jsonReply(200, meJson(u));
  });
}

Reply devAccountStats(Call& c) {
  // The reply is built inside the section, so the five counters belong to the same moment.
  return c.with([&](State& st) {
    const AccountStats& n = st.accounts.stats;
    return jsonReply(200, {{"refreshes", n.refreshes},
                           {"refreshesRefused", n.refreshesRefused},
                           {"deviceStarts", n.deviceStarts},
                           {"devicePolls", n.devicePolls},
                           {"tokenExchanges", n.tokenExchanges}});
  });
}

}  // namespace devserver
