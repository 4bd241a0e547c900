// The SSH sessions the devserver's sshd serves, as operators see them: where each came from,
// since when, what it has moved, and the grant (certificate or token) it logged in with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/access/ssh/sshd_process.h"
#include "devserver/core/clock.h"

namespace devserver {

struct SshSession {
  std::string id;  // "ssh_" and the process ID of the session's shell
  SshdProcess::Session process;
  // The ID at the end of the key ID of the certificate it logged in with (conn_... for a
  // sandbox's certificate, sst_... for a token); empty when that cannot be read.
  std::string grantId;
  std::string remoteAddr;  // "ADDRESS:PORT"
  TimePoint since;         // when the session began, by the system's clock
  // What the sshd process holding the connection has read and written.
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

// What /proc tells of each session.
std::vector<SshSession> describeSessions(const std::vector<SshdProcess::Session>& sessions);

}  // namespace devserver
