// Shell completion: what may come next on a command line, from the command table, the flag
// sets the commands define and the service's list of sandboxes. The shell scripts only call
// the hidden entry point below.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "cmd/skelvane/frame/commands.h"

namespace skelvane {

// The first argument that turns the program into its completion engine. Kept out of every
// help text and of the command table, so nothing the program prints otherwise changes.
inline constexpr std::string_view kCompleteWord = "__complete";

// The flags (as "--name") a command defines, or with words, what its subcommand (and the word
// after that, in a nested family) defines; for a null command, the flags before the command
// word. Found by running the command with --help in a
// muted app under a cancelled context, so nothing but its flag definitions runs. Flags its
// help does not list are hidden, and left out.
std::vector<std::string> commandFlags(const command* c,
                                      const std::vector<std::string>& words = {});

// The candidates for the last of words (the arguments after the program name; the last one
// is the word being completed, possibly empty). Sandbox names come from a, which is muted
// while it asks; any failure, or no answer within limit, gives no names.
std::vector<std::string> completions(app& a, const std::vector<std::string>& words,
                                     std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace skelvane
