// Reaching into a sandbox through the service's API, without an SSH client: running one
// command, and reading its live files. The file view is shared with snapshot files.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace skelvane {

// Runs the command in the sandbox; the process ends with the command's exit status.
sv::Error cmdExec(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);
// A running sandbox's live files, read as root by the service.
sv::Error cmdFiles(app& a, const sv::Context& ctx, const std::string& word,
                   const std::vector<std::string>& args);

// What a file browsing command was asked for: the sandbox or snapshot, the path ("/" when not
// given) and the JSON wish.
struct fileArgs {
  std::string ref;
  std::string path;
  bool json = false;
};
// Parses the arguments of the file browsing command whose flag set is name ("files",
// "snapshot files").
sv::Result<fileArgs> parseFileArgs(app& a, const std::string& name,
                                   const std::vector<std::string>& args);

// A directory as a listing, a text file as its content, anything else as one line; with json,
// the answer as it came. A binary file is refused with an error, nothing printed.
sv::Error printFiles(app& a, const skelvaneapi::Files& f, bool json);

}  // namespace skelvane
