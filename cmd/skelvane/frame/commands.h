// The command table: every command word, its aliases, its handler and what shell completion
// offers after it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"

namespace skelvane {

// A command handler: the command's context, the table's word for it (not the alias the user
// typed) and the arguments after the word.
using Handler = sv::Error (*)(app&, const sv::Context&, const std::string& word,
                              const std::vector<std::string>& args);

// What a command's first argument names, so completion can offer the names that exist.
enum class argument { other, sandbox };

struct subcommand {
  std::string word;
  argument first = argument::other;
  std::vector<std::string> aliases = {};
  // The words it takes next (without their aliases), in the order its usage lists them.
  std::vector<std::string> words = {};
};

struct command {
  std::string word;
  std::vector<std::string> aliases;
  Handler handler;
  argument first = argument::other;
  // A family's words (without their aliases), in the order its usage lists them.
  std::vector<subcommand> subcommands = {};
};

// The row whose word or alias is word, or null.
const command* findCommand(std::string_view word);
// Every row, in the table's order.
const std::vector<command>& commands();

}  // namespace skelvane
