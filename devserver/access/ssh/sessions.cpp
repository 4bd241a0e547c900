#include "devserver/access/ssh/sessions.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "devserver/access/ssh/ssh_ca.h"

namespace devserver {
namespace {

std::string readProc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process's environment, from /proc (readable by its owner and by root).
std::map<std::string, std::string> environmentOf(pid_t pid) {
  std::map<std::string, std::string> env;
  std::string text = readProc(fmt::format("/proc/{}/environ", pid));
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    if (auto eq = entry.find('='); eq != std::string::npos)
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return env;
}

// When the process started, by the system's clock: its start in clock ticks after boot.
TimePoint startOf(pid_t pid) {
  std::string stat = readProc(fmt::format("/proc/{}/stat", pid));
  auto close = stat.rfind(')');
  std::istringstream rest(close == std::string::npos ? "" : stat.substr(close + 2));
  std::string field;
  // The start time is field 22; the fields after the name begin at field 3.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  unsigned long long ticks = std::strtoull(field.c_str(), nullptr, 10);
  long long bootSeconds = 0;
  std::istringstream system(readProc("/proc/stat"));
  for (std::string line; std::getline(system, line);)
    if (line.starts_with("btime ")) bootSeconds = std::atoll(line.c_str() + 6);
  long hz = sysconf(_SC_CLK_TCK);
  auto since = std::chrono::seconds(bootSeconds) +
               std::chrono::milliseconds(ticks * 1000 / static_cast<unsigned long long>(hz));
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since));
}

// rchar and wchar of /proc/PID/io.
std::pair<int64_t, int64_t> ioOf(pid_t pid) {
  std::istringstream io(readProc(fmt::format("/proc/{}/io", pid)));
  int64_t in = 0, out = 0;
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("rchar: ")) in = std::atoll(line.c_str() + 7);
    if (line.starts_with("wchar: ")) out = std::atoll(line.c_str() + 7);
  }
  return {in, out};
}

// The grant of the certificate named in the file sshd's ExposeAuthInfo writes:
// "publickey ssh-ed25519-cert-v01@openssh.com BASE64".
std::string grantOf(const std::string& authInfoFile) {
  if (authInfoFile.empty()) return {};
  std::istringstream info(readProc(authInfoFile));
  for (std::string line; std::getline(info, line);) {
    constexpr std::string_view kMethod = "publickey ";
    if (!line.starts_with(kMethod)) continue;
    auto keyId = certificateKeyId(std::string_view(line).substr(kMethod.size()));
    if (!keyId) continue;
    // Key IDs are "LOGIN:SANDBOX:GRANT".
    auto colon = keyId->rfind(':');
    return colon == std::string::npos ? *keyId : keyId->substr(colon + 1);
  }
  return {};
}

}  // namespace

std::vector<SshSession> describeSessions(const std::vector<SshdProcess::Session>& sessions) {
  std::vector<SshSession> out;
  for (const auto& process : sessions) {
    SshSession s;
    s.id = fmt::format("ssh_{}", process.pid);
    s.process = process;
    auto env = environmentOf(process.pid);
    s.grantId = grantOf(env["SSH_USER_AUTH"]);
    // "CLIENT_ADDRESS CLIENT_PORT SERVER_ADDRESS SERVER_PORT"
    std::istringstream conn(env["SSH_CONNECTION"]);
    std::string address, port;
    if (conn >> address >> port) s.remoteAddr = address + ":" + port;
    s.since = startOf(process.pid);
    if (process.connection > 0) std::tie(s.bytesIn, s.bytesOut) = ioOf(process.connection);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace devserver
