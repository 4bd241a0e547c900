// Wire records of reaching into a sandbox: its SSH endpoint and host trust, certificates for
// the user's own key, SSH tokens, remote commands and vesk runtime connections.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

// What signs a sandbox endpoint's host keys. Kept as the service sent it.
struct HostTrust {
  std::string Type{};
  std::string PublicKey{};  // OpenSSH public-key text of the certificate authority
  std::optional<std::vector<std::string>> Principals{};
};

// How to reach a sandbox's SSH endpoint; issues nothing.
struct ConnectionInfo {
  std::string MachineID{};
  std::string Transport{};
  std::string Host{};
  int64_t Port = 0;  // 0 means 22
  std::string Username{};
  skelvaneapi::HostTrust HostTrust{};
  std::optional<std::vector<std::string>> Capabilities{};
};

struct CreateConnectionRequest {
  std::string PublicKey{};  // key type and base64 blob, no comment
  int64_t TTLSeconds = 0;   // 0 lets the service choose
};

// A user certificate for the sent key, with the endpoint it opens.
struct Connection {
  std::string ID{};
  std::string MachineID{};
  std::string Transport{};
  std::string Host{};
  int64_t Port = 0;
  std::string Username{};
  std::string Certificate{};  // one line, as an SSH client reads it from a certificate file
  sv::Time ExpiresAt{};
  skelvaneapi::HostTrust HostTrust{};
};

struct CreateSSHTokenRequest {
  std::string Name{};
  int64_t TTLSeconds = 0;  // 0 lets the service choose
};

// A credential that opens a shell in the sandbox without the CLI or an SSH key.
struct SSHToken {
  std::string Name{};
  std::string ID{};
  std::string MachineID{};
  std::string Host{};
  int64_t Port = 0;
  std::string Token{};
  std::string Command{};      // a complete ssh command line
  std::string MoshCommand{};  // empty when the service does not relay mosh
  sv::Time ExpiresAt{};
  std::string HostKeyFingerprint{};
};

struct SSHTokenInfo {
  std::string ID{};
  std::string Name{};
  sv::Time CreatedAt{};
  sv::Time ExpiresAt{};
  std::optional<sv::Time> RevokedAt{};
};

struct SSHTokenList {
  std::vector<SSHTokenInfo> Tokens{};  // null or absent reads as empty
};

struct SSHTokensRevoked {
  int64_t Revoked = 0;
};

// A command for the service to run with bash -lc as the sandbox's user.
struct ExecRequest {
  std::string Cmd{};
  std::string Cwd{};  // empty: the user's home
  std::map<std::string, std::string> Envs{};
  int64_t TimeoutSeconds = 0;  // 0: the service's default
  std::string Stdin{};
};

struct ExecResult {
  std::string Stdout{};  // each stream at most its first MiB
  std::string Stderr{};
  int64_t ExitCode = 0;
  std::string Signal{};
  bool TimedOut = false;
  bool Truncated = false;
};

struct CreateVeskConnectionRequest {
  std::string Scope{};  // runtime or mobile
};

// A one-time runtime connection; the assertion is a credential.
struct VeskConnection {
  std::string MachineID{};
  std::string Endpoint{};
  std::string Assertion{};
  std::string ServerPublicKey{};
  std::string Scope{};
  sv::Time ExpiresAt{};
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::HostTrust> {
  using T = skelvaneapi::HostTrust;
  static constexpr auto list =
      std::make_tuple(field("type", &T::Type), field("publicKey", &T::PublicKey),
                      field("principals", &T::Principals));
};

template <>
struct sv::json::Fields<skelvaneapi::ConnectionInfo> {
  using T = skelvaneapi::ConnectionInfo;
  static constexpr auto list = std::make_tuple(
      field("machineId", &T::MachineID), field("transport", &T::Transport), field("host", &T::Host),
      field("port", &T::Port), field("username", &T::Username), field("hostTrust", &T::HostTrust),
      field("capabilities", &T::Capabilities));
};

template <>
struct sv::json::Fields<skelvaneapi::CreateConnectionRequest> {
  using T = skelvaneapi::CreateConnectionRequest;
  static constexpr auto list = std::make_tuple(field("publicKey", &T::PublicKey),
                                               field("ttlSeconds", &T::TTLSeconds, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::Connection> {
  using T = skelvaneapi::Connection;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("machineId", &T::MachineID), field("transport", &T::Transport),
      field("host", &T::Host), field("port", &T::Port), field("username", &T::Username),
      field("certificate", &T::Certificate), field("expiresAt", &T::ExpiresAt),
      field("hostTrust", &T::HostTrust));
};

template <>
struct sv::json::Fields<skelvaneapi::CreateSSHTokenRequest> {
  using T = skelvaneapi::CreateSSHTokenRequest;
  static constexpr auto list = std::make_tuple(field("name", &T::Name, omitEmpty),
                                               field("ttlSeconds", &T::TTLSeconds, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::SSHToken> {
  using T = skelvaneapi::SSHToken;
  static constexpr auto list = std::make_tuple(
      field("name", &T::Name), field("id", &T::ID), field("machineId", &T::MachineID),
      field("host", &T::Host), field("port", &T::Port), field("token", &T::Token),
      field("command", &T::Command), field("moshCommand", &T::MoshCommand, omitEmpty),
      field("expiresAt", &T::ExpiresAt), field("hostKeyFingerprint", &T::HostKeyFingerprint));
};

template <>
struct sv::json::Fields<skelvaneapi::SSHTokenInfo> {
  using T = skelvaneapi::SSHTokenInfo;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("name", &T::Name), field("createdAt", &T::CreatedAt),
      field("expiresAt", &T::ExpiresAt), field("revokedAt", &T::RevokedAt, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::SSHTokenList> {
  static constexpr auto list = std::make_tuple(field("tokens", &skelvaneapi::SSHTokenList::Tokens));
};

template <>
struct sv::json::Fields<skelvaneapi::SSHTokensRevoked> {
  static constexpr auto list =
      std::make_tuple(field("revoked", &skelvaneapi::SSHTokensRevoked::Revoked));
};

template <>
struct sv::json::Fields<skelvaneapi::ExecRequest> {
  using T = skelvaneapi::ExecRequest;
  static constexpr auto list = std::make_tuple(
      field("cmd", &T::Cmd), field("cwd", &T::Cwd, omitEmpty), field("envs", &T::Envs, omitEmpty),
      field("timeoutSeconds", &T::TimeoutSeconds, omitEmpty), field("stdin", &T::Stdin, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::ExecResult> {
  using T = skelvaneapi::ExecResult;
  static constexpr auto list =
      std::make_tuple(field("stdout", &T::Stdout), field("stderr", &T::Stderr),
                      field("exitCode", &T::ExitCode), field("signal", &T::Signal, omitEmpty),
                      field("timedOut", &T::TimedOut), field("truncated", &T::Truncated));
};

template <>
struct sv::json::Fields<skelvaneapi::CreateVeskConnectionRequest> {
  static constexpr auto list =
      std::make_tuple(field("scope", &skelvaneapi::CreateVeskConnectionRequest::Scope, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::VeskConnection> {
  using T = skelvaneapi::VeskConnection;
  static constexpr auto list = std::make_tuple(
      field("machineId", &T::MachineID), field("endpoint", &T::Endpoint),
      field("assertion", &T::Assertion), field("serverPublicKey", &T::ServerPublicKey),
      field("scope", &T::Scope), field("expiresAt", &T::ExpiresAt));
};
