// What the access endpoints remember: which sandboxes got certificates, and SSH tokens.
// Plain state, changed only under the store's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/time.h"

namespace devserver {

struct SshToken {
  std::string id;      // sst_..., how listings and revocations name it
  std::string secret;  // svt_..., the token handed out once; names its files
  std::string name;
  int64_t userId = 0;
  std::string machineId;
  sv::Time createdAt;
  sv::Time expiresAt;
  std::optional<sv::Time> revokedAt;
};

struct AccessState {
  // (user ID, sandbox ID) of sandboxes a certificate was signed for: sshd lets their
  // certificates in while they run.
  std::set<std::pair<int64_t, std::string>> connected;
  std::vector<SshToken> tokens;  // oldest first, revoked ones too
  uint64_t serial = 0;           // of the last certificate signed
  // When each sandbox was last reached (a certificate, a command, its files), by ID.
  std::map<std::string, std::chrono::system_clock::time_point> lastAccess;
};

}  // namespace devserver
