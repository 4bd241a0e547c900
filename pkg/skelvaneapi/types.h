// Wire records of the service. Each record's fields are declared once, below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"

namespace skelvaneapi {

using sv::json::field;
using sv::json::omitEmpty;

// The body of calls that send an empty JSON object.
struct EmptyObject {};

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
  // Refresh answers carry this field as well, so store the whole record after a refresh and not
  // the access token alone.
  std::string RefreshToken;
  sv::Time RefreshExpiresAt;
};

// With an empty Invite the field is left out and the body is a bare object.
struct DeviceStartRequest {
  std::string Invite;
};

// The answer of the device-code start.
struct DeviceStart {
  // DeviceCode is what DeviceTokenRequest sends back; UserCode is a separate value and does not
  // work in its place.
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  int64_t Interval = 0;
  // A plain number counted from the answer, unlike the absolute times in Tokens, so a caller has
  // to note when the answer came.
  int64_t ExpiresIn = 0;
};

struct DeviceTokenRequest {
  std::string DeviceCode;
};

// All three fields are written even when empty, since none is marked omitEmpty.
struct CLITokenRequest {
  std::string Code;
  std::string CodeVerifier;
  std::string RedirectURI;
};

// Carries the RefreshToken of an earlier Tokens record.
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
  // Left out of the JSON when empty, as are Name, AvatarURL, CSRFToken and AllowedSpecs, so an
  // empty value here can simply mean that the service sent none.
  std::string AdminURL;
  std::string CSRFToken;
  std::vector<MachineSpec> AllowedSpecs;
  // Written even when false, as are Admin and Activated, so that a false answer is stated and not
  // implied.
  bool InviteRequired = false;
  bool Activated = false;
};

struct CreateAPIKeyRequest {
  std::string Name;
  std::optional<std::vector<std::string>> Scopes;  // absent is sent as null
  // 0 is left out of the request, so it cannot be sent as an explicit value; 30 is sent as
  // "expiresInDays": 30.
  int64_t ExpiresInDays = 0;
};

// The listed form of a key: it holds the Prefix for recognizing the key, but not the secret
// itself.
struct APIKey {
  std::string ID;
  std::string Name;
  std::string Prefix;  // the visible part after "svk_"
  std::vector<std::string> Scopes;
  sv::Time CreatedAt;
  // Empty when the service gives no time of last use; test it before reading the value.
  std::optional<sv::Time> LastUsedAt;
  std::optional<sv::Time> ExpiresAt;  // absent: never expires
};

// The answer of key creation: the only time the whole secret is given.
struct CreatedAPIKey {
  // The type is written with its namespace because the member has the same name and would
  // otherwise hide it inside this struct.
  skelvaneapi::APIKey APIKey;
  // Must be kept by the caller on creation, since the APIKey records listed later have no field
  // for it.
  std::string Key;
};

struct APIKeyList {
  std::vector<skelvaneapi::APIKey> Keys;
};

struct RedeemInviteRequest {
  std::string Code;
};

struct Activation {
  bool Activated = false;
  // May be empty, so decide by Activated and not by reading this time.
  std::optional<sv::Time> ActivatedAt;
  bool Admin = false;
};

// One use of an invite, held in the Redemptions of its Invite.
struct InviteRedemption {
  int64_t UserID = 0;
  std::string Login;
  sv::Time RedeemedAt;
};

// ExpiresAt and RevokedAt are independent and either may be absent; State is a separate text from
// the service and is not worked out from them here.
struct Invite {
  std::string ID;
  std::string Code;
  std::string Note;
  std::string Role;
  int64_t MaxUses = 0;
  // Sent next to MaxUses and not checked against it or against the number of Redemptions.
  int64_t UseCount = 0;
  std::optional<sv::Time> ExpiresAt;
  std::optional<sv::Time> RevokedAt;
  int64_t CreatedBy = 0;
  std::string CreatedByLogin;
  sv::Time CreatedAt;
  bool Personal = false;
  std::string State;
  std::vector<InviteRedemption> Redemptions;
};

struct InviteList {
  std::vector<Invite> Invites;
};

// Has the same shape as InviteList but is a type of its own, so the answer to creation can gain
// fields without touching the listing.
struct CreatedInvites {
  std::vector<Invite> Invites;
};

// Each field left at its default is dropped from the JSON, so a default request becomes an empty
// object and leaves the choices to the service.
struct CreateInvitesRequest {
  int64_t Count = 0;
  int64_t MaxUses = 0;
  std::string Role;
  std::optional<sv::Time> ExpiresAt;
  std::string Note;
};

}  // namespace skelvaneapi

// Field lists stand outside the skelvaneapi namespace because a template can be specialized only
// from a namespace that encloses it. The empty tuple here declares a record with no fields, which
// gives an empty JSON object.
template <>
struct sv::json::Fields<skelvaneapi::EmptyObject> {
  static constexpr auto list = std::make_tuple();
};

template <>
struct sv::json::Fields<skelvaneapi::MachineSpec> {
  using T = skelvaneapi::MachineSpec;
  // The wire name of DiskGiB is "persistentDiskGiB", so searching the JSON for the member's name
  // finds nothing. A RootDiskGiB of 0 is left out, while the other three sizes are written even
  // when 0.
  static constexpr auto list = std::make_tuple(
      field("vcpus", &T::VCPUs), field("memMiB", &T::MemMiB),
      field("persistentDiskGiB", &T::DiskGiB), field("rootDiskGiB", &T::RootDiskGiB, omitEmpty));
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
  // The names are camelCase, such as "deviceCode", and not the snake_case "device_code" of the
  // OAuth device flow, so a stock OAuth reader would not match them.
  static constexpr auto list =
      std::make_tuple(field("deviceCode", &T::DeviceCode), field("userCode", &T::UserCode),
                      field("verificationUri", &T::VerificationURI),
                      field("interval", &T::Interval), field("expiresIn", &T::ExpiresIn));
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

template <>
struct sv::json::Fields<skelvaneapi::CreateAPIKeyRequest> {
  using T = skelvaneapi::CreateAPIKeyRequest;
  // "scopes" lacks omitEmpty on purpose of the null: adding the flag would drop the field and lose
  // the difference between a null and a missing one.
  static constexpr auto list =
      std::make_tuple(field("name", &T::Name), field("scopes", &T::Scopes),
                      field("expiresInDays", &T::ExpiresInDays, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::APIKey> {
  using T = skelvaneapi::APIKey;
  // The two optional times are not marked omitEmpty, so an absent one is written as null and not
  // dropped.
  static constexpr auto list =
      std::make_tuple(field("id", &T::ID), field("name", &T::Name), field("prefix", &T::Prefix),
                      field("scopes", &T::Scopes), field("createdAt", &T::CreatedAt),
                      field("lastUsedAt", &T::LastUsedAt), field("expiresAt", &T::ExpiresAt));
};

template <>
struct sv::json::Fields<skelvaneapi::CreatedAPIKey> {
  using T = skelvaneapi::CreatedAPIKey;
  // The key's record is nested under "apiKey" and the secret stands beside it under "key"; the two
  // are not merged into one flat object.
  static constexpr auto list = std::make_tuple(field("apiKey", &T::APIKey), field("key", &T::Key));
};

template <>
struct sv::json::Fields<skelvaneapi::APIKeyList> {
  static constexpr auto list = std::make_tuple(field("keys", &skelvaneapi::APIKeyList::Keys));
};

template <>
struct sv::json::Fields<skelvaneapi::RedeemInviteRequest> {
  static constexpr auto list =
      std::make_tuple(field("code", &skelvaneapi::RedeemInviteRequest::Code));
};

template <>
struct sv::json::Fields<skelvaneapi::Activation> {
  using T = skelvaneapi::Activation;
  static constexpr auto list =
      std::make_tuple(field("activated", &T::Activated), field("activatedAt", &T::ActivatedAt),
                      field("admin", &T::Admin));
};

template <>
struct sv::json::Fields<skelvaneapi::InviteRedemption> {
  using T = skelvaneapi::InviteRedemption;
  static constexpr auto list = std::make_tuple(
      field("userId", &T::UserID), field("login", &T::Login), field("redeemedAt", &T::RedeemedAt));
};

template <>
struct sv::json::Fields<skelvaneapi::Invite> {
  using T = skelvaneapi::Invite;
  // Only "createdByLogin" and "personal" are dropped when empty; "expiresAt" and "revokedAt" are
  // written as null when absent.
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("code", &T::Code), field("note", &T::Note),
      field("role", &T::Role), field("maxUses", &T::MaxUses), field("useCount", &T::UseCount),
      field("expiresAt", &T::ExpiresAt), field("revokedAt", &T::RevokedAt),
      field("createdBy", &T::CreatedBy), field("createdByLogin", &T::CreatedByLogin, omitEmpty),
      field("createdAt", &T::CreatedAt), field("personal", &T::Personal, omitEmpty),
      field("state", &T::State), field("redemptions", &T::Redemptions));
};

template <>
struct sv::json::Fields<skelvaneapi::InviteList> {
  static constexpr auto list = std::make_tuple(field("invites", &skelvaneapi::InviteList::Invites));
};

template <>
struct sv::json::Fields<skelvaneapi::CreatedInvites> {
  static constexpr auto list =
      std::make_tuple(field("invites", &skelvaneapi::CreatedInvites::Invites));
};

template <>
struct sv::json::Fields<skelvaneapi::CreateInvitesRequest> {
  using T = skelvaneapi::CreateInvitesRequest;
  // Because of omitEmpty, a Count or MaxUses of 0 never reaches the service as a number; it looks
  // the same as a field that was not set.
  static constexpr auto list = std::make_tuple(
      field("count", &T::Count, omitEmpty), field("maxUses", &T::MaxUses, omitEmpty),
      field("role", &T::Role, omitEmpty), field("expiresAt", &T::ExpiresAt, omitEmpty),
      field("note", &T::Note, omitEmpty));
};
