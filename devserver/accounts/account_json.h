// The account records as the service writes them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "devserver/accounts/accounts.h"

namespace devserver {

// RFC 3339 in UTC with as many fraction digits as needed.
std::string timeText(TimePoint t);

nlohmann::ordered_json tokensJson(const Session& s);
nlohmann::ordered_json meJson(const User& u);
nlohmann::ordered_json apiKeyJson(const ApiKey& k);
nlohmann::ordered_json activationJson(const User& u);
// Needs the accounts for the creator's login.
nlohmann::ordered_json inviteJson(const Invite& inv, Accounts& accounts, TimePoint now);

}  // namespace devserver
