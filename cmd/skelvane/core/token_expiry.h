// When a stored access token is due for a refresh: the token source refreshes it then, and
// commands that must not cause a refresh leave it alone then.
#pragma once

#include "internal/time.h"

namespace skelvane {

// Whether an access token that expires at expiry (zero: never) is due at now: within the
// next 30 seconds or past.
bool accessExpiresSoon(const sv::Time& expiry, const sv::Time& now);

}  // namespace skelvane
