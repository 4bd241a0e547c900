/*
 * Turns the command's flags into a report, submits it and tells the user how that went.
 * cmdFeedback wraps feedback with the help text. feedback checks the fixed choices first, reads
 * the detail file if one is named, passes the free text through clean with a limit for each field,
 * and only then looks up the reporter and submits. Bad arguments are errors, but a submission that
 * fails is just a warning, because the caller is meant to carry on with its own work.
 */
#include "cmd/skelvane/feedback/feedback.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <span>
#include <string_view>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/feedback/redact.h"
#include "cmd/skelvane/frame/version.h"
#include "internal/read_file.h"
#include "internal/syserror.h"

namespace skelvane {
namespace {

// A detail file may be this large; the detail keeps far fewer characters, but a long log
// keeps its end after the cut.
constexpr size_t kMaxDetailFile = 256 << 10;
// Passed to clean as the limit for the detail, and named in the message about a file that is too
// large.
constexpr size_t kDetailLimit = 4000;

// These three lists decide what is accepted, while the usage text spells the same values out by
// hand, so a change to one needs the other.
constexpr std::array<std::string_view, 4> kTypes = {"bug", "feature-request", "friction",
                                                    "other"};
constexpr std::array<std::string_view, 7> kComponents = {"cli",    "api",  "sandbox", "dashboard",
                                                         "skills", "docs", "other"};
constexpr std::array<std::string_view, 3> kSeverities = {"blocker", "major", "minor"};

// Compares exactly, case included. An empty value matches nothing, which is what makes --type and
// --component required; --severity passes without being given because it defaults to minor.
sv::Error oneOf(const std::string& value, std::string_view flag,
                std::span<const std::string_view> allowed) {
  for (std::string_view v : allowed)
    if (value == v) return {};
  return usagef("feedback: {} must be one of: {}", flag, fmt::join(allowed, ", "));
}

}  // namespace

// Built once and kept for the life of the process, so the returned reference stays valid.
const std::string& feedbackUsage() {
  static const std::string text =
      R"(usage: skelvane feedback --type T --component C --title TEXT (--detail TEXT | --file PATH) [flags]

Report a problem with skelvane itself (the CLI, the API, sandboxes, the
dashboard, the skills or the docs) to the skelvane team. Not for problems in
the code you are building. Emails, keys, tokens, home paths and public IPv4
addresses are redacted before anything is sent.

  --type T          bug | feature-request | friction | other
  --component C     cli | api | sandbox | dashboard | skills | docs | other
  --title TEXT      one-line summary (up to 200 characters)
  --detail TEXT     what happened and what you expected (up to 4000 characters)
  --file PATH       read the detail from a text file instead
  --severity S      blocker | major | minor (default minor)
  --area TEXT       product area: create, ssh, exec, vault, snapshot, port, login, ...
  --command TEXT    the skelvane command that hit the problem
  --error TEXT      its error output
  --expected TEXT   what the docs or skill said should happen
  --workaround TEXT what you did instead, if anything worked
  --doc REF         the doc or skill that led you here
  --sandbox NAME    the sandbox involved, if any
  --json            print the result as JSON

A failed or unconfirmed submission prints a warning and exits 0: carry on
with your task and do not retry.
)";
  return text;
}

sv::Result<std::string> readFeedbackFile(const std::string& path) {
  // Looked at before it is opened, so a FIFO or a device is refused without a read that
  // could wait for ever.
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &st) != 0)
    return usagef("feedback: --file: {}", sv::sysError("stat", path, errno).message());
  if (!S_ISREG(st.st_mode)) return usagef("feedback: --file {} is not a regular file", path);
  // The limit itself still passes: 256 << 10 is 262144 bytes, and 262145 is refused with advice to
  // trim the file.
  if (static_cast<uint64_t>(st.st_size) > kMaxDetailFile) {
    return usagef(
        "feedback: --file {} is {} bytes, more than {}: the detail keeps {} characters, so trim "
        "it first",
        path, st.st_size, kMaxDetailFile, kDetailLimit);
  }
  // The limit is given again because the file may have grown since stat looked at it.
  auto data = sv::readFile(path, {.limit = kMaxDetailFile});
  if (!data) return usagef("feedback: --file: {}", data.error().message());
  // Text holds no zero byte, so a single one is enough to refuse the file.
  if (data->find('\0') != std::string::npos)
    return usagef("feedback: --file {} looks binary; the detail must be text", path);
  return std::move(*data);
}

sv::Error cmdFeedback(app& a, const sv::Context& ctx, const std::string&,
                      const std::vector<std::string>& args) {
  return withHelp(feedback(a, ctx, args), feedbackUsage());
}

sv::Error feedback(app& a, const sv::Context& ctx, const std::vector<std::string>& args,
                   const feedbackLimits& limits) {
  sv::FlagSet& fs = a.newFlagSet("feedback");
  std::string type, component, severity, title, detail, file;
  feedbackReport r;
  bool json = false;
  // The flags carry no descriptions of their own, since setUsage below replaces the generated help
  // with feedbackUsage.
  fs.stringVar(&type, "type", "", "");
  fs.stringVar(&component, "component", "", "");
  fs.stringVar(&severity, "severity", "minor", "");
  fs.stringVar(&title, "title", "", "");
  fs.stringVar(&detail, "detail", "", "");
  fs.stringVar(&file, "file", "", "");
  // Free text fields are bound straight to the report and hold the raw input until the loop below
  // cleans them. A new one needs a row in that table as well, or it would be sent as typed.
  fs.stringVar(&r.Area, "area", "", "");
  fs.stringVar(&r.Command, "command", "", "");
  fs.stringVar(&r.Error, "error", "", "");
  fs.stringVar(&r.Expected, "expected", "", "");
  fs.stringVar(&r.Workaround, "workaround", "", "");
  fs.stringVar(&r.DocRef, "doc", "", "");
  fs.stringVar(&r.Sandbox, "sandbox", "", "");
  fs.boolVar(&json, "json", false, "");
  fs.setUsage([&fs] { fs.output() << feedbackUsage(); });
  if (sv::Error e = noArgs(fs, args)) return e;

  if (sv::Error e = oneOf(type, "--type", kTypes)) return e;
  if (sv::Error e = oneOf(component, "--component", kComponents)) return e;
  if (sv::Error e = oneOf(severity, "--severity", kSeverities)) return e;
  // Read only after the fixed choices have passed, so a mistyped --type is reported without
  // touching the file.
  if (!file.empty()) {
    if (!detail.empty()) return usagef("feedback: give --detail or --file, not both");
    auto content = readFeedbackFile(file);
    if (!content) return content.error();
    // From here on the file's content is treated just like a --detail argument, with the same
    // cleaning and the same limit.
    detail = std::move(*content);
  }
  r.Type = type;
  r.Component = component;
  r.Severity = severity;
  r.Title = clean(title, 200);
  // Tested after clean, so a title that cleaning leaves empty is refused like a missing one.
  if (r.Title.empty()) return usagef("feedback: --title is required: a one-line summary");
  r.Detail = clean(detail, kDetailLimit);
  if (r.Detail.empty()) {
    return usagef(
        "feedback: --detail (or --file) is required: what happened and what you expected");
  }
  // Pairs each field's address with its limit. The loop copies the pair, but the pointer still
  // leads into r, so the cleaned text lands in the report.
  const std::pair<std::string*, size_t> optional[] = {
      {&r.Area, 100},       {&r.Command, 500},     {&r.Error, 2000}, {&r.Expected, 1000},
      {&r.Workaround, 1000}, {&r.DocRef, 300}, {&r.Sandbox, 100},
  };
  for (auto [field, limit] : optional) *field = clean(*field, limit);

  r.ClientVersion = kVersion;
  r.OS = fmt::format("{}/{}", kOS, kArch);
  // Comes after all the argument checks, so a bad command line is refused before the reporter is
  // looked up. It has a limit of its own, apart from the one for submitting.
  feedbackIdentity who = feedbackReporter(a, ctx, limits.identity);
  // A server URL may carry a password like any text the user gives.
  r.Server = redactSensitive(who.Server);
  r.ReporterLogin = std::move(who.Login);
  r.ReporterID = who.ID;

  const feedbackResult res = submitFeedback(a, ctx, r, limits.submit);
  // Printed whatever the status is, so a script has to read the status from the JSON and not from
  // the exit code.
  if (json) return printJSON(a.out(), res);
  // Only a received report is confirmed on standard output; the two warnings go to the error
  // stream and ask the caller not to retry.
  if (res.Status == "received") {
    printSafe(a.out(), "feedback submitted (id {}), thank you\n", res.ID);
  } else if (res.Status == "unconfirmed") {
    printSafe(a.err(),
              "warning: feedback receipt unconfirmed ({}); carry on with your task, do not "
              "retry\n",
              res.Error);
  } else {
    printSafe(a.err(),
              "warning: feedback not submitted ({}); carry on with your task, do not retry\n",
              res.Error);
  }
  // Reached after a failed or unconfirmed submission too: it counts as success, as the usage text
  // promises.
  return {};
}

}  // namespace skelvane
