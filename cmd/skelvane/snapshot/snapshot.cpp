/*
 * Routes the snapshot command to its subcommand handlers, after a deprecation note when it was
 * typed as image or images. The subcommand word is taken off, so each handler parses just what
 * follows it; a missing or unknown word is a usage error.
 */
#include "cmd/skelvane/snapshot/snapshot.h"

#include <fmt/format.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

sv::Error snapshotCommand(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usagef("snapshot: missing subcommand (save, ls, files, rm)");
  const std::string& sub = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sub == "save") return snapshotSave(a, ctx, rest);
  if (sub == "ls" || sub == "list") return snapshotList(a, ctx, rest);
  if (sub == "files") return snapshotFiles(a, ctx, rest);
  if (sub == "rm" || sub == "delete") return snapshotRemove(a, ctx, rest);
  return usagef("snapshot: unknown subcommand {}", sv::quote(sub));
}

}  // namespace

sv::Error cmdSnapshot(app& a, const sv::Context& ctx, const std::string& word,
                      const std::vector<std::string>& args) {
  // The note goes to the error stream and the command still runs, so old scripts keep their
  // output.
  if (word == "image" || word == "images") {
    a.err() << fmt::format("skelvane {} is deprecated; use skelvane snapshot.\n", word);
  }
  return snapshotCommand(a, ctx, args);
}

}  // namespace skelvane
