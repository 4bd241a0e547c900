// How every command parses its flags and positional arguments.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/error.h"
#include "internal/flags.h"

namespace skelvane {

// One run of the flag parser: the help signal, or a usage error with nothing to add
// (the parser has already printed its line and the listing).
sv::Error parseFlags(sv::FlagSet& fs, const std::vector<std::string>& args);
// The positional arguments, with flags allowed before, between and after them.
sv::Result<std::vector<std::string>> parseArgs(sv::FlagSet& fs,
                                               const std::vector<std::string>& args);
// Whether args[i] is the value of the flag just before it.
bool flagTakesValue(const sv::FlagSet& fs, const std::vector<std::string>& args, size_t i);
sv::Error noArgs(sv::FlagSet& fs, const std::vector<std::string>& args);
sv::Result<std::string> oneArg(sv::FlagSet& fs, const std::vector<std::string>& args,
                               const std::string& what);
// Replaces the help printer with one that leaves these flags out of the listing.
void hideFlags(sv::FlagSet& fs, std::vector<std::string> names);

}  // namespace skelvane
