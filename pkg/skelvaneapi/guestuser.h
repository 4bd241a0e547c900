// The Linux user a sandbox runs as: which names the service accepts.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/error.h"

namespace skelvaneapi {

// Longest Linux user name the service accepts.
inline constexpr int kMaxGuestUserLen = 32;

// Empty for a name the service accepts: 1-32 of a-z, 0-9, "_" and "-", starting with a letter
// or "_", and not one of the guest image's system accounts (nor "systemd-" anything).
sv::Error ValidateGuestUser(std::string_view name);

// A local account name made into a valid Linux user name ("CORP\Jane Doe" gives jane_doe,
// "bob@example.com" gives bob), or empty and false when it cannot be.
std::pair<std::string, bool> NormalizeGuestUser(std::string_view name);

}  // namespace skelvaneapi
