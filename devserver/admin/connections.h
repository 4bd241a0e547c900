// The SSH sessions of the devserver's sshd as connections to sandboxes, which operators list
// and close, and which stopping or pausing a sandbox ends.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "devserver/access/ssh/sessions.h"

namespace devserver {

struct State;

struct SandboxSession {
  SshSession session;
  std::string machineId;
  int64_t ownerId = 0;
};

// The sessions live (SshAccess::sessions, listed without the lock: it reads /proc), each with
// the sandbox it reaches.
std::vector<SandboxSession> sandboxSessions(std::vector<SshSession> live, const State& st);

// How many of sessions reach one of machineIds.
int64_t sessionsOn(const std::vector<SandboxSession>& sessions,
                   const std::set<std::string>& machineIds);

}  // namespace devserver
