// Which Linux user a new sandbox asks for, and the note that tells the user what it got.
#pragma once

#include <string>

#include "cmd/skelvane/core/app.h"
#include "internal/error.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// The user name a create asks for (empty: the service chooses) and the local account name it
// was derived from (empty when --user gave it).
struct GuestUserChoice {
  std::string requested;
  std::string local;
};

// One line for standard error saying which user the new sandbox runs as and, when that is not
// the local account name, why; empty when there is nothing worth saying.
std::string guestUserNote(const std::string& requested, const std::string& local,
                          const skelvaneapi::Machine& m);

// The local account name: localUser when set, else the operating system's, else USER or
// USERNAME; empty when none is known.
std::string localUsername(app& a);
// The user to ask for: the --user value when given (refused unless valid), else the local
// account name made valid, or nothing.
sv::Result<GuestUserChoice> guestUserFor(app& a, const std::string& flag);

}  // namespace skelvane
