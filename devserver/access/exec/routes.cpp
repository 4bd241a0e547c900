// Running commands in sandboxes: POST /v1/machines/{id}/exec answers once the command has
// ended or was killed at its time limit, with its output, exit status and signal; a command
// whose client closes the connection first is killed then.
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>

#include "devserver/access/exec/command_slot.h"
#include "devserver/access/exec/runner.h"
#include "devserver/access/handlers.h"
#include "devserver/access/ssh/ssh_access.h"
#include "devserver/core/confined_path.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"
#include "internal/record.h"

namespace devserver {

// The body of a 200 answer. execCommand fills it by position, so a change in the order of these
// members must be made there too.
struct ExecResultRecord {
  std::string stdoutText;
  std::string stderrText;
  int64_t exitCode = 0;
  std::string signal;
  bool timedOut = false;
  bool truncated = false;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::ExecResultRecord> {
  using T = devserver::ExecResultRecord;
  // signal is left out when empty, that is when the command exited by itself; the other fields are
  // written even when they are zero, false or empty.
  static constexpr auto list =
      std::make_tuple(field("stdout", &T::stdoutText), field("stderr", &T::stderrText),
                      field("exitCode", &T::exitCode), field("signal", &T::signal, omitEmpty),
                      field("timedOut", &T::timedOut), field("truncated", &T::truncated));
};

namespace devserver {
namespace {

// A request's 0 or missing timeoutSeconds becomes the default when execCommand sets the deadline,
// not while parsing.
constexpr int64_t kDefaultSeconds = 60, kMaxSeconds = 600;
constexpr size_t kMaxStdin = 1 << 20;
// Each command holds one of the server's request threads until it ends.
constexpr int kMaxRunning = 4;

struct ExecRequest {
  std::string cmd, cwd, stdinData;
  std::map<std::string, std::string> envs;
  int64_t timeoutSeconds = 0;
};

// Reads every field before testing err, with a missing one falling back to empty or 0, and then
// checks the values. Nothing has been started or changed at this point, so a refusal needs no
// undoing.
sv::Result<ExecRequest> parseRequest(const nlohmann::json& body) {
  sv::Error err;
  ExecRequest r;
  r.cmd = keepFirstError(optionalText(body, "cmd"), err).value_or("");
  r.cwd = keepFirstError(optionalText(body, "cwd"), err).value_or("");
  r.envs = keepFirstError(optionalLabels(body, "envs"), err)
               .value_or(std::map<std::string, std::string>{});
  r.timeoutSeconds = keepFirstError(optionalInt(body, "timeoutSeconds"), err).value_or(0);
  r.stdinData = keepFirstError(optionalText(body, "stdin"), err).value_or("");
  if (err) return err;
  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (r.cmd.empty()) return sv::Error::make("cmd is required");
  // The command line reaches execve as a C string, which ends at its first NUL, so the rest would
  // be dropped silently. stdin is not checked for them, since it is written to the pipe by length.
  if (hasNul(r.cmd) || hasNul(r.cwd)) return sv::Error::make("cmd and cwd cannot hold NUL bytes");
  // Both ends count as valid: 0 and 600 pass, -1 and 601 are refused.
  if (r.timeoutSeconds < 0 || r.timeoutSeconds > kMaxSeconds)
    return sv::Error::make(
        fmt::format("timeoutSeconds {} is out of range: want 0 (the default, "
                    "{}) or 1 to {}",
                    r.timeoutSeconds, kDefaultSeconds, kMaxSeconds));
  if (r.stdinData.size() > kMaxStdin)
    return sv::Error::make(fmt::format("stdin is larger than {} bytes", kMaxStdin));
  // environment joins each pair as name=value, so a name holding "=" would come out as another
  // variable: "A=B" with value "c" gives "A=B=c", which reads as A set to "B=c".
  for (const auto& [name, value] : r.envs)
    if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value))
      return sv::Error::make(fmt::format("envs: \"{}\" is not a variable name", name));
  return r;
}

// An account without a passwd entry makes getpwuid return null; its numeric ID then stands in for
// the name.
std::string ownAccountName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : std::to_string(geteuid());
}

// What the command sees: a few basics, never the devserver's own environment, then the
// request's variables, which may replace them.
std::vector<std::string> environment(const std::string& home, const std::string& user,
                                     const std::map<std::string, std::string>& extra) {
  // A map keeps one entry per name, so a PATH from the request replaces this one instead of
  // appearing twice in the list.
  std::map<std::string, std::string> env = {
      {"HOME", home},         {"USER", user},      {"LOGNAME", user},
      {"SHELL", "/bin/bash"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// Checks the request, settles directory and account under the state lock, takes a command slot,
// then blocks in runCommand until the command is over. The slot comes after the checks, so a
// request refused by them never takes up a place.
Reply execCommand(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto r = parseRequest(*body);
  if (!r) return statusError(400, "invalid exec request: " + r.error().message());
  Server& s = c.server;
  // Everything the command needs is settled under the lock; it runs without it.
  std::filesystem::path dir, home;
  // Stays empty when the command is to run as the devserver's own account.
  std::optional<LoginAccount> as;
  // An empty return means go on, a Reply ends the request. Results leave through dir, home and as,
  // which are copies, because the machine found here belongs to the locked state and must not be
  // used after the lock is released.
  std::optional<Reply> refused = c.with([&](State& st) -> std::optional<Reply> {
    auto m = runningSandbox(st, c.caller().userId, c.req, "running commands");
    if (!m) return m.error();
    // Set before the steps that can still fail, so an attempt refused further down counts as an
    // access too.
    st.access.lastAccess[(*m)->id] = s.clock().now();
    auto account = s.access().commandAccount();
    if (!account) return statusError(500, "cannot run commands: " + account.error().message());
    as = *account;
    // prepared holds an error, so it is empty on success; the machineDir error below is taken only
    // if nothing failed before it.
    sv::Error prepared =
        as ? s.access().prepareSandbox(**m, st.files, *as) : ensureFiles(**m, st.files);
    auto d = st.files.machineDir((*m)->id);
    if (!prepared && !d) prepared = d.error();
    if (prepared)
      return statusError(500, "cannot prepare the sandbox's files: " + prepared.message());
    dir = *d;
    home = s.access().homeOf(**m);
    return std::nullopt;
  });
  if (refused) return std::move(*refused);

  Fd root(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Turns the home into a path as seen from the sandbox's root: with dir /data/m1 and home
  // /data/m1/home/dev it is "/home/dev". When the two are equal the relative path is ".", hence
  // the separate case giving "/".
  std::string homeInside = "/" + home.lexically_relative(dir).generic_string();
  if (home == dir) homeInside = "/";
  // With the home at "/home/dev", an empty cwd gives "/home/dev", "/srv" stays as it is and "src"
  // gives "/home/dev/src".
  std::string cwd = r->cwd.empty()            ? homeInside
                    : r->cwd.starts_with('/') ? r->cwd
                                              : homeInside + "/" + r->cwd;
  auto where = root ? resolveConfined(root.get(), cwd + "/") : std::unexpected(errno);
  if (!where)
    return statusError(400, fmt::format("invalid exec request: working directory {} is not a "
                                        "directory of the sandbox",
                                        cleanPath(cwd)));
  // Has to stay a named local: its destructor gives the place back on return, so it covers the
  // whole of runCommand.
  CommandSlot slot(s.commandsRunning(), kMaxRunning);
  if (!slot.held())
    return statusError(429,
                       fmt::format("too many commands running (at most {} at once)", kMaxRunning));
  ExecSpec spec;
  spec.commandLine = r->cmd;
  // Only borrowed by the spec: where owns the descriptor and must outlive runCommand.
  spec.dirFd = where->node.get();
  // HOME gets the full path, not homeInside, because runCommand changes the directory but not the
  // root, so the command sees the host's paths.
  spec.env = environment(home.string(), as ? as->name : ownAccountName(), r->envs);
  spec.stdinData = r->stdinData;
  spec.as = as;
  // Must come from the same clock that is handed to runCommand, which compares the two.
  spec.deadline = s.clock().now() +
                  std::chrono::seconds(r->timeoutSeconds ? r->timeoutSeconds : kDefaultSeconds);
  // A client that went away (interrupted) would leave its command running to the limit and
  // holding a place; its answer goes nowhere.
  spec.abandoned = c.req.clientGone;
  auto outcome = runCommand(spec, s.clock());
  // An error here means the command could not be started. One that exits non-zero or is killed at
  // its limit still gets a 200, with the details in the record.
  if (!outcome) return statusError(500, outcome.error().message());
  ExecResultRecord rec{std::move(outcome->out), std::move(outcome->err), outcome->exitCode,
                       outcome->signal,         outcome->timedOut,       outcome->truncated};
  return jsonReply(200, sv::json::encode(rec).value());
}

}  // namespace devserver
