#include "cmd/skelvane/exec/exec.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/core/pair_flag.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "internal/quote.h"
#include "internal/syserror.h"
#include "pkg/skelvaneapi/errors.h"

namespace skelvane {
namespace {

using skelvaneapi::Client;
using skelvaneapi::ExecRequest;
using skelvaneapi::ExecResult;

constexpr int64_t kDefaultTimeout = 60;
constexpr int64_t kMaxTimeout = 600;
constexpr size_t kMaxStdin = 1 << 20;
constexpr size_t kMaxOutput = 1 << 20;  // per stream, kept by the service

// Up to most bytes of the command's input: the app's stream, else the process's standard
// input, whose wait Ctrl-C ends.
sv::Result<std::string> readInput(app& a, const sv::Context& ctx, size_t most) {
  std::string data;
  if (a.stdin_) {
    data.resize(most);
    a.stdin_->read(data.data(), static_cast<std::streamsize>(most));
    data.resize(static_cast<size_t>(a.stdin_->gcount()));
    if (a.stdin_->bad()) return sv::Error::make("input stream failed");
    return data;
  }
  char buf[64 << 10];
  while (data.size() < most) {
    pollfd fds[2] = {{0, POLLIN, 0}, {ctx.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return sv::sysError("poll", "/dev/stdin", errno);
    }
    if (ctx.canceled()) return sv::canceledError();
    ssize_t n = read(0, buf, std::min(sizeof buf, most - data.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return sv::sysError("read", "/dev/stdin", errno);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Runs the request in the sandbox ref names (an ID, or a name the service resolves).
sv::Result<ExecResult> execIn(app& a, const sv::Context& ctx, const std::string& ref,
                              const ExecRequest& req, std::chrono::milliseconds timeout) {
  return a.service.call(ctx, [&](Client& c) {
    // The command may run for its whole limit before the answer starts.
    Client patient = c;
    patient.Timeout = timeout;
    return patient.Exec(ctx, ref, req);
  });
}

// The answer for a reference the service did not find, or that was never sent because it is
// not one: the sandbox looked up in the list and asked again by its ID.
sv::Result<ExecResult> execListed(app& a, const sv::Context& ctx, const std::string& ref,
                                  const std::optional<sv::Result<ExecResult>>& first,
                                  const ExecRequest& req, std::chrono::milliseconds timeout) {
  auto m = resolveListed(a, ctx, ref);
  if (!m) {
    if (skelvaneapi::IsCode(m.error(), "permission_denied")) {
      return sv::Error::make(fmt::format(
          "no sandbox with ID or name {} (the API key cannot list sandboxes to look the name up)",
          sv::quote(ref)));
    }
    return m.error();
  }
  if (sv::Error e = requireRunning(*m, ref)) return e;
  // Asking again by the same ID could only repeat the answer already given.
  if (first && m->ID == ref) return *first;
  return execIn(a, ctx, m->ID, req, timeout);
}

}  // namespace

sv::Error cmdExec(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("exec");
  std::string cwd;
  auto env = std::make_shared<pairFlag>("K=V");
  int64_t timeout = 0;
  bool withStdin = false;
  fs.stringVar(&cwd, "cwd", "", "working directory (default: HOME, /data/home)");
  fs.var(env, "env", "K=V environment variable (repeatable)");
  fs.intVar(&timeout, "timeout", 0,
            fmt::format("seconds before the command is killed (default {}, max {})",
                        kDefaultTimeout, kMaxTimeout));
  fs.boolVar(&withStdin, "stdin", false, "send standard input (at most 1 MiB) to the command");
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  if (pos->empty()) return usagef("exec: missing sandbox ID or name");
  if (pos->size() == 1)
    return usagef("exec: missing command (skelvane exec <sandbox> -- <cmd...>)");
  if (timeout < 0 || timeout > kMaxTimeout)
    return usagef("exec: --timeout must be 1-{}", kMaxTimeout);

  const std::string& ref = pos->front();
  ExecRequest req;
  // Joined without quoting: the remote shell reads the words as shell syntax.
  for (auto w = pos->begin() + 1; w != pos->end(); ++w) {
    if (!req.Cmd.empty()) req.Cmd += ' ';
    req.Cmd += *w;
  }
  req.Cwd = cwd;
  req.Envs = env->values;
  req.TimeoutSeconds = timeout;
  if (withStdin) {
    auto in = readInput(a, ctx, kMaxStdin + 1);
    if (!in) return sv::Error::wrap("read stdin", in.error());
    if (in->size() > kMaxStdin)
      return sv::Error::make(fmt::format("stdin is larger than {} bytes", kMaxStdin));
    req.Stdin = std::move(*in);
  }
  const int64_t limit = timeout == 0 ? kDefaultTimeout : timeout;
  const auto httpTimeout = std::chrono::seconds(limit) + a.httpTimeout;

  // Only a sandbox ID or a plain name goes into the path; anything else is looked up first.
  std::optional<sv::Result<ExecResult>> first;
  if (isDirectReference(ref)) first = execIn(a, ctx, ref, req, httpTimeout);
  auto res = [&]() -> sv::Result<ExecResult> {
    if (!first || skelvaneapi::IsCode(first->error(), "not_found"))
      return execListed(a, ctx, ref, first, req, httpTimeout);
    if (skelvaneapi::IsCode(first->error(), "machine_not_running")) {
      // Name the sandbox's state and how to start it, when it can be looked up.
      if (auto m = resolve(a, ctx, ref)) {
        if (sv::Error e = requireRunning(*m, ref)) return e;
      }
    }
    return *first;
  }();
  if (!res) return res.error();

  // The command's own bytes, exactly as it wrote them.
  a.out().write(res->Stdout.data(), static_cast<std::streamsize>(res->Stdout.size()));
  a.out().flush();
  a.err().write(res->Stderr.data(), static_cast<std::streamsize>(res->Stderr.size()));
  if (res->Truncated)
    a.err() << fmt::format("skelvane: output truncated (each stream keeps its first {} bytes)\n",
                           kMaxOutput);
  if (res->TimedOut)
    a.err() << fmt::format("skelvane: command timed out after {}s and was killed\n", limit);
  if (res->ExitCode == 0) return {};
  // A process exits with 0 to 255 only: 256 would wrap to 0 and read as success, so any code
  // outside that range is reported as the generic failure 255.
  const bool fits = res->ExitCode > 0 && res->ExitCode <= 255;
  return sv::makeError<exitStatusError>(fits ? static_cast<int>(res->ExitCode) : 255);
}

}  // namespace skelvane
