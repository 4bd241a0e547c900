#pragma once

namespace skelvane {
// Fixed at build time: the short commit, or the SKELVANE_VERSION build setting.
extern const char* const kVersion;
}  // namespace skelvane
