// Wire records of the service. Each record's fields are declared once, below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace skelvaneapi {

using sv::json::field;
using sv::json::omitEmpty;

// A sandbox size.
struct MachineSpec {
  int64_t VCPUs = 0;
  int64_t MemMiB = 0;
  int64_t DiskGiB = 0;
  int64_t RootDiskGiB = 0;
};

// The answer of every sign-in and refresh call.
struct Tokens {
  std::string AccessToken;
  sv::Time AccessExpiresAt;
  std::string RefreshToken;
  sv::Time RefreshExpiresAt;
};

struct DeviceStartRequest {
  std::string Invite;
};

// The answer of the device-code start.
struct DeviceStart {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  int64_t Interval = 0;
  int64_t ExpiresIn = 0;
};

struct DeviceTokenRequest {
  std::string DeviceCode;
};

struct CLITokenRequest {
  std::string Code;
  std::string CodeVerifier;
  std::string RedirectURI;
};

struct RefreshRequest {
  std::string RefreshToken;
};

// The signed-in identity.
struct Me {
  int64_t UserID = 0;
  std::string Login;
  std::string Name;
  std::string AvatarURL;
  bool Admin = false;
  std::string AdminURL;
  std::string CSRFToken;
  std::vector<MachineSpec> AllowedSpecs;
  bool InviteRequired = false;
  bool Activated = false;
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::MachineSpec> {
  using T = skelvaneapi::MachineSpec;
  static constexpr auto list =
      std::make_tuple(field("vcpus", &T::VCPUs), field("memMiB", &T::MemMiB),
                      field("persistentDiskGiB", &T::DiskGiB),
                      field("rootDiskGiB", &T::RootDiskGiB, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::Tokens> {
  using T = skelvaneapi::Tokens;
  static constexpr auto list = std::make_tuple(
      field("accessToken", &T::AccessToken), field("accessExpiresAt", &T::AccessExpiresAt),
      field("refreshToken", &T::RefreshToken), field("refreshExpiresAt", &T::RefreshExpiresAt));
};

template <>
struct sv::json::Fields<skelvaneapi::DeviceStartRequest> {
  static constexpr auto list =
      std::make_tuple(field("invite", &skelvaneapi::DeviceStartRequest::Invite, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::DeviceStart> {
  using T = skelvaneapi::DeviceStart;
  static constexpr auto list = std::make_tuple(
      field("deviceCode", &T::DeviceCode), field("userCode", &T::UserCode),
      field("verificationUri", &T::VerificationURI), field("interval", &T::Interval),
      field("expiresIn", &T::ExpiresIn));
};

template <>
struct sv::json::Fields<skelvaneapi::DeviceTokenRequest> {
  static constexpr auto list =
      std::make_tuple(field("deviceCode", &skelvaneapi::DeviceTokenRequest::DeviceCode));
};

template <>
struct sv::json::Fields<skelvaneapi::CLITokenRequest> {
  using T = skelvaneapi::CLITokenRequest;
  static constexpr auto list =
      std::make_tuple(field("code", &T::Code), field("codeVerifier", &T::CodeVerifier),
                      field("redirectUri", &T::RedirectURI));
};

template <>
struct sv::json::Fields<skelvaneapi::RefreshRequest> {
  static constexpr auto list =
      std::make_tuple(field("refreshToken", &skelvaneapi::RefreshRequest::RefreshToken));
};

template <>
struct sv::json::Fields<skelvaneapi::Me> {
  using T = skelvaneapi::Me;
  static constexpr auto list = std::make_tuple(
      field("userId", &T::UserID), field("login", &T::Login), field("name", &T::Name, omitEmpty),
      field("avatarUrl", &T::AvatarURL, omitEmpty), field("admin", &T::Admin),
      field("adminUrl", &T::AdminURL, omitEmpty), field("csrfToken", &T::CSRFToken, omitEmpty),
      field("allowedSpecs", &T::AllowedSpecs, omitEmpty),
      field("inviteRequired", &T::InviteRequired), field("activated", &T::Activated));
};
