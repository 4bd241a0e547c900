/*
 * Builds the JSON objects for sessions, users, API keys and invites, only reading the records.
 * Ordered JSON keeps the keys as written here, and an unset time appears as null instead of being
 * left out.
 */
#include "devserver/accounts/account_json.h"

#include "internal/time.h"

namespace devserver {
namespace {

nlohmann::ordered_json timeOrNull(const std::optional<TimePoint>& t) {
  return t ? nlohmann::ordered_json(timeText(*t)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string timeText(TimePoint t) {
  return sv::formatRFC3339Nano(sv::fromSystemClock(t));
}

nlohmann::ordered_json tokensJson(const Session& s) {
  return {{"accessToken", s.accessToken},
          {"accessExpiresAt", timeText(s.accessExpires)},
          {"refreshToken", s.refreshToken},
          {"refreshExpiresAt", timeText(s.refreshExpires)}};
}

nlohmann::ordered_json meJson(const User& u) {
  nlohmann::ordered_json j;
  j["userId"] = u.id;
  j["login"] = u.login;
  if (!u.name.empty()) j["name"] = u.name;
  j["admin"] = u.admin;
  j["inviteRequired"] = u.inviteRequired;
  j["activated"] = u.activated;
  return j;
}

nlohmann::ordered_json apiKeyJson(const ApiKey& k) {
  // The secret's hash is left out; the prefix is what lets a user recognize the key.
  return {{"id", k.id},
          {"name", k.name},
          {"prefix", k.prefix},
          {"scopes", k.scopes},
          {"createdAt", timeText(k.createdAt)},
          {"lastUsedAt", timeOrNull(k.lastUsedAt)},
          {"expiresAt", timeOrNull(k.expiresAt)}};
}

nlohmann::ordered_json activationJson(const User& u) {
  return {{"activated", u.activated},
          {"activatedAt", u.activated ? timeOrNull(u.activatedAt) : nullptr},
          {"admin", u.admin}};
}

nlohmann::ordered_json inviteJson(const Invite& inv, Accounts& accounts, TimePoint now) {
  nlohmann::ordered_json j;
  j["id"] = inv.id;
  j["code"] = inv.code;
  j["note"] = inv.note;
  j["role"] = inv.role;
  j["maxUses"] = inv.maxUses;
  j["useCount"] = inv.redemptions.size();
  j["expiresAt"] = timeOrNull(inv.expiresAt);
  j["revokedAt"] = timeOrNull(inv.revokedAt);
  j["createdBy"] = inv.createdBy;
  // No user is found for creator 0, the service itself, or for a removed one; the login is then
  // left out.
  if (const User* u = accounts.findUser(inv.createdBy)) j["createdByLogin"] = u->login;
  j["createdAt"] = timeText(inv.createdAt);
  j["state"] = inv.state(now);
  // Starting from an array gives [] for an unused invite. Ordered JSON stores its keys in a
  // vector, so adding another key to j could invalidate this reference.
  auto& redemptions = j["redemptions"] = nlohmann::ordered_json::array();
  for (const auto& r : inv.redemptions)
    redemptions.push_back(
        {{"userId", r.userId}, {"login", r.login}, {"redeemedAt", timeText(r.redeemedAt)}});
  return j;
}

}  // namespace devserver
