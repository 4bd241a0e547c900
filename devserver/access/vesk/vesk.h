// Vesk runtime connections: each request issues a one-time assertion for a running sandbox,
// which the endpoint it names admits once, before it expires. Plain state, changed only
// under the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

struct VeskConnectionRecord {
  std::string machineId;
  std::string endpoint;
  std::string assertion;
  std::string serverPublicKey;
  std::string scope;
  sv::Time expiresAt;
};

struct VeskGrant {
  int64_t userId = 0;
  VeskConnectionRecord record;
  bool used = false;
};

struct VeskState {
  std::string serverPublicKey;  // "ssh-ed25519 BASE64", made on first use
  std::vector<VeskGrant> grants;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::VeskConnectionRecord> {
  using T = devserver::VeskConnectionRecord;
  static constexpr auto list = std::make_tuple(
      field("machineId", &T::machineId), field("endpoint", &T::endpoint),
      field("assertion", &T::assertion), field("serverPublicKey", &T::serverPublicKey),
      field("scope", &T::scope), field("expiresAt", &T::expiresAt));
};
