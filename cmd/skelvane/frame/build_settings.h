// What a build fixes: the service it talks to by default and where usage events and
// feedback go. The shipped values come from CMake; a test build of the program links its own
// definitions ahead of the library's, so nothing here can be changed at run time.
#pragma once

namespace skelvane::settings {

extern const char* const defaultServer;
// The analytics capture host, and its project key: empty means no usage events at all.
extern const char* const telemetryHost;
extern const char* const telemetryKey;
// Where feedback reports go unless SKELVANE_FEEDBACK_URL says otherwise.
extern const char* const feedbackURL;

}  // namespace skelvane::settings
