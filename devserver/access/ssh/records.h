// The records of the access endpoints: how to reach a sandbox's SSH endpoint, the
// certificates signed for users' keys, and SSH tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

// SshAccess::hostTrust fills this with the public line of the CA that signed sshd's host
// certificate and the host names that certificate covers, so a client can trust the CA instead of
// one host key.
struct HostTrustRecord {
  std::string type;
  std::string publicKey;
  std::vector<std::string> principals;
};

// Where and how to connect, without any credential; capabilities tell whether logins can work at
// all.
struct ConnectionInfoRecord {
  std::string machineId;
  std::string transport;
  std::string host;
  int64_t port = 0;
  std::string username;
  HostTrustRecord hostTrust;
  std::vector<std::string> capabilities;
};

// The answer to createConnection. The certificate is made for the public key the caller sent, so
// there is no private key to return.
struct ConnectionRecord {
  std::string id;
  std::string machineId;
  std::string transport;
  std::string host;
  int64_t port = 0;
  std::string username;
  std::string certificate;
  sv::Time expiresAt;
  HostTrustRecord hostTrust;
};

// The answer to createSshToken, and the one record here that carries the token's secret; listings
// use SshTokenInfoRecord instead.
struct SshTokenRecord {
  std::string name;
  std::string id;
  std::string machineId;
  std::string host;
  int64_t port = 0;
  // The secret also names the token's directory under ssh-tokens, where its login files are
  // written.
  std::string token;
  std::string command;
  // Empty when mosh-server is not installed; the field is marked omitEmpty for that case.
  std::string moshCommand;
  sv::Time expiresAt;
  std::string hostKeyFingerprint;
};

// A token as listSshTokens shows it: id is what revokeSshToken matches, and neither the secret nor
// the commands built on its files appear.
struct SshTokenInfoRecord {
  std::string id;
  std::string name;
  sv::Time createdAt;
  sv::Time expiresAt;
  // Unset until the token is revoked, then the time of the first revocation. Expiry does not set
  // it.
  std::optional<sv::Time> revokedAt;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::HostTrustRecord> {
  using T = devserver::HostTrustRecord;
  static constexpr auto list =
      std::make_tuple(field("type", &T::type), field("publicKey", &T::publicKey),
                      field("principals", &T::principals));
};

template <>
struct sv::json::Fields<devserver::ConnectionInfoRecord> {
  using T = devserver::ConnectionInfoRecord;
  static constexpr auto list = std::make_tuple(
      field("machineId", &T::machineId), field("transport", &T::transport), field("host", &T::host),
      field("port", &T::port), field("username", &T::username), field("hostTrust", &T::hostTrust),
      field("capabilities", &T::capabilities));
};

template <>
struct sv::json::Fields<devserver::ConnectionRecord> {
  using T = devserver::ConnectionRecord;
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("machineId", &T::machineId), field("transport", &T::transport),
      field("host", &T::host), field("port", &T::port), field("username", &T::username),
      field("certificate", &T::certificate), field("expiresAt", &T::expiresAt),
      field("hostTrust", &T::hostTrust));
};

template <>
struct sv::json::Fields<devserver::SshTokenRecord> {
  using T = devserver::SshTokenRecord;
  static constexpr auto list = std::make_tuple(
      field("name", &T::name), field("id", &T::id), field("machineId", &T::machineId),
      field("host", &T::host), field("port", &T::port), field("token", &T::token),
      field("command", &T::command), field("moshCommand", &T::moshCommand, omitEmpty),
      field("expiresAt", &T::expiresAt), field("hostKeyFingerprint", &T::hostKeyFingerprint));
};

template <>
struct sv::json::Fields<devserver::SshTokenInfoRecord> {
  using T = devserver::SshTokenInfoRecord;
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("createdAt", &T::createdAt),
      field("expiresAt", &T::expiresAt), field("revokedAt", &T::revokedAt, omitEmpty));
};
