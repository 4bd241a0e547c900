/*
 * Turns macros set at compile time into the constants that hold the default server, telemetry and
 * feedback settings.
 */
#include "cmd/skelvane/frame/build_settings.h"

namespace skelvane::settings {

const char* const defaultServer = SKELVANE_DEFAULT_SERVER;
const char* const telemetryHost = SKELVANE_TELEMETRY_HOST;
const char* const telemetryKey = SKELVANE_TELEMETRY_KEY;
const char* const feedbackURL = SKELVANE_FEEDBACK_URL;

}  // namespace skelvane::settings
