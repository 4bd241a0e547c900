// The version of the program, and the version command.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"

namespace skelvane {

// Fixed at build time: the short commit, or the SKELVANE_VERSION build setting.
extern const char* const kVersion;

// The operating system and processor this build runs on, by their short names ("linux",
// "amd64"), as usage events and feedback reports give them.
extern const char* const kOS;
extern const char* const kArch;

// "skelvane VERSION" on standard output.
sv::Error printVersion(app& a);
sv::Error cmdVersion(app& a, const sv::Context& ctx, const std::string& word,
                     const std::vector<std::string>& args);

}  // namespace skelvane
