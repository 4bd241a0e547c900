/*
 * Fetches a path from a running sandbox and prints it according to its type. cmdFiles parses the
 * arguments, resolves the reference to a sandbox, requires it to be running and then asks the
 * service by ID. printFiles takes the answer and sends directories to writeListing, while file
 * content is written out unchanged. Notices about cut output go to the error stream, so the output
 * holds only the data.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/exec/exec.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "internal/localtime.h"

namespace skelvane {
namespace {

// "2025-03-08 14:05" in the local time zone.
std::string fileTime(const sv::Time& t) {
  const sv::LocalTime l = sv::localTime(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", l.year, l.month, l.day, l.hour, l.minute);
}

void writeListing(std::ostream& out, const std::vector<skelvaneapi::FileEntry>& entries) {
  tableWriter tw(out);
  for (const auto& e : entries) {
    std::string name = e.Name;
    // The name shows the type: a directory "src" is listed as "src/", a link "a" to "b" as "a ->
    // b". A directory also gets "-" in place of a size.
    if (e.Type == "dir") name += "/";
    if (e.Type == "symlink") name += " -> " + e.Target;
    tw.row("{}\t{}\t{}\t{}\n", e.Mode, e.Type == "dir" ? "-" : formatBytes(e.Size),
           fileTime(e.ModTime), name);
  }
  tw.flush();
}

}  // namespace

sv::Error printFiles(app& a, const skelvaneapi::Files& f, bool json) {
  // Comes before the checks on type, so with JSON a binary file is printed as data and not
  // refused.
  if (json) return printJSON(a.out(), f);
  if (f.Type == "dir") {
    writeListing(a.out(), f.Entries);
    if (f.Truncated)
      printSafe(a.err(), "Only the first {} entries of {} are shown.\n", f.Entries.size(), f.Path);
    return {};
  }
  if (f.Binary) {
    return sv::Error::make(
        fmt::format("{} is a binary file ({}); not shown", f.Path, formatBytes(f.Size)));
  }
  if (f.Type == "file") {
    // The file's own bytes, as they are.
    a.out().write(f.Content.data(), static_cast<std::streamsize>(f.Content.size()));
    if (f.Truncated) {
      // Flushed first, so that on a terminal showing both streams the notice follows the content.
      // The size it names is that of the bytes received, not of the whole file.
      a.out().flush();
      printSafe(a.err(), "\n{} is {}; only the first {} is shown.\n", f.Path, formatBytes(f.Size),
                formatBytes(static_cast<int64_t>(f.Content.size())));
    }
    return {};
  }
  printSafe(a.out(), "{} {} (not a regular file)\n", f.Mode, f.Path);
  return {};
}

sv::Result<fileArgs> parseFileArgs(app& a, const std::string& name,
                                   const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet(name);
  fileArgs out;
  fs.boolVar(&out.json, "json", false, "print JSON");
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  // One or two words are accepted: "box /etc" reads /etc in box, and "box" alone reads "/".
  if (pos->empty() || pos->size() > 2)
    return usagef("{}: usage: skelvane {} <id-or-name> [PATH]", name, name);
  out.ref = pos->front();
  out.path = pos->size() == 2 ? (*pos)[1] : "/";
  return out;
}

sv::Error cmdFiles(app& a, const sv::Context& ctx, const std::string&,
                   const std::vector<std::string>& args) {
  auto in = parseFileArgs(a, "files", args);
  if (!in) return in.error();
  auto m = resolve(a, ctx, in->ref);
  if (!m) return m.error();
  // Checked before the files are asked for, so a stopped sandbox is reported in terms of the
  // reference the user typed.
  if (sv::Error e = requireRunning(*m, in->ref)) return e;
  auto f = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.MachineFiles(ctx, m->ID, in->path); });
  if (!f) return f.error();
  return printFiles(a, *f, in->json);
}

}  // namespace skelvane
