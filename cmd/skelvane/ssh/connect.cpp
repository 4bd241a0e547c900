// What the commands that open a session share: whether the sandbox takes connections, the
// target on the command line, finding ssh and the ssh command line itself.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "cmd/skelvane/telemetry/telemetry.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

sv::Error requireRunning(const skelvaneapi::Machine& m, const std::string& ref) {
  if (m.State == "running") return {};
  // A sandbox that paused itself for being idle wakes when a session connects.
  if (m.AutoSuspendedAt &&
      (m.State == "suspended" || m.State == "suspending" || m.State == "resuming")) {
    return {};
  }
  return sv::Error::make(
      fmt::format("sandbox {} is {}; run `skelvane start {}`", ref, stateWord(m.State), ref));
}

sv::Result<sshTargetArgs> sshTarget(const std::vector<std::string>& args) {
  if (args.empty() || args.front() == "--") return usagef("missing sandbox ID or name");
  sshTargetArgs t{args.front(), {}};
  auto rest = args.begin() + 1;
  if (rest != args.end() && *rest == "--") ++rest;
  t.extra.assign(rest, args.end());
  return t;
}

sv::Result<std::string> lookPath(app& a, const std::string& name) {
  const std::string path = a.getenv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string_view dir = std::string_view(path).substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (const std::string candidate = fmt::format("{}/{}", dir, name); isExecutableFile(candidate)) {
      return candidate;
    }
    start = end + 1;
  }
  return sv::Error::make(
      fmt::format("exec: {}: executable file not found in $PATH", sv::quote(name)));
}

sv::Result<std::string> findSSH(app& a) {
  if (!a.sshBinary.empty()) return a.sshBinary;
  if (access("/usr/bin/ssh", F_OK) == 0) return std::string("/usr/bin/ssh");
  return lookPath(a, "ssh");
}

std::string sshConfigArg(const std::string& path) {
  if (path.find_first_of(" \t'") == std::string::npos) return path;
  return "\"" + path + "\"";
}

std::vector<std::string> sshOptionWords(const std::string& sshPath, const sshPaths& p,
                                        const certMeta& m) {
  return {
      sshPath,
      "-p",
      std::to_string(m.Port == 0 ? 22 : m.Port),
      "-i",
      p.key(),
      "-o",
      "IdentitiesOnly=yes",
      "-o",
      "CertificateFile=" + sshConfigArg(p.cert(m.MachineID)),
      "-o",
      "UserKnownHostsFile=" + sshConfigArg(p.knownHosts()),
      "-o",
      "StrictHostKeyChecking=yes",
      "-o",
      "UpdateHostKeys=no",
  };
}

std::vector<std::string> buildSSHArgs(const std::string& sshPath, const sshPaths& p,
                                      const certMeta& m, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = sshOptionWords(sshPath, p, m);
  // Not "--" before the host: ssh reads options after it, and the user's extra words may be
  // ssh options. The user is an option's value and the host never starts with a dash.
  argv.insert(argv.end(), {"-l", m.Username, m.Host});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::string sshConfigBlock(const sshPaths& p, const std::string& name, const std::string& id,
                           const std::string& host, int64_t port, const std::string& user) {
  return fmt::format(
      "Host skelvane-{}\n"
      "  HostName {}\n"
      "  Port {}\n"
      "  User {}\n"
      "  IdentityFile {}\n"
      "  CertificateFile {}\n"
      "  IdentitiesOnly yes\n"
      "  UserKnownHostsFile {}\n"
      "  StrictHostKeyChecking yes\n"
      "  UpdateHostKeys no\n",
      name.empty() ? id : name, host, port == 0 ? 22 : port, user.empty() ? id : user,
      sshConfigArg(p.key()), sshConfigArg(p.cert(id)), sshConfigArg(p.knownHosts()));
}

sv::Error handOver(app& a, const std::string& path, const std::vector<std::string>& argv) {
  // Once ssh or mosh has the terminal, nothing of ours runs again: the event goes first.
  trackCommand(a, a.args, {}, 0);
  return a.execSSH ? a.execSSH(path, argv) : execSSH(path, argv);
}

}  // namespace skelvane
