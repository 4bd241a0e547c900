// The command table: every command word, its aliases and its handler.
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

struct command {
  std::string word;
  std::vector<std::string> aliases;
  Handler handler;
};

// The row whose word or alias is word, or null.
const command* findCommand(std::string_view word);

}  // namespace skelvane
