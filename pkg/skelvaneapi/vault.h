// Wire records of the vault: the user's secrets, which the service writes into sandboxes.
// Values only ever travel to the service: no answer has a field that could carry one back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"

namespace skelvaneapi {

using Selector = std::map<std::string, std::string>;

// One stored item: an environment variable (kind env) or a file under the sandbox user's
// home (kind file).
struct VaultItem {
  std::string ID{};
  std::string Name{};
  std::string Kind{};
  std::string Path{};  // file items only, relative to the home directory
  std::optional<skelvaneapi::Selector> Selector{};  // empty or absent: every sandbox
  int64_t Size = 0;
  int64_t Machines = 0;  // sandboxes it applies to now
  sv::Time CreatedAt{};
  sv::Time UpdatedAt{};
};

struct VaultItemList {
  std::vector<VaultItem> Items{};  // null or absent reads as empty
};

// Creates the named item or replaces its kind, path, value and selector.
struct PutVaultItemRequest {
  std::string Kind{};
  std::string Path{};
  std::string Value{};  // sent even when empty
  skelvaneapi::Selector Selector{};
};

// Sets every variable as an env item with one selector, all or none.
struct ImportVaultItemsRequest {
  std::map<std::string, std::string> Values{};
  skelvaneapi::Selector Selector{};
};

// Changes only the selector; an absent one is sent as null.
struct UpdateVaultItemRequest {
  std::optional<skelvaneapi::Selector> Selector{};
};

struct MachineVaultItem {
  std::string Name{};
  std::string Kind{};
  std::string Path{};
};

struct VaultFile {
  std::string Path{};
  std::string SHA256{};
};

struct VaultKept {
  std::string Path{};
  std::string Reason{};
};

// One write of the vault into a sandbox.
struct VaultApplied {
  sv::Time At{};
  std::vector<std::string> Env{};
  std::vector<VaultFile> Files{};
  std::vector<std::string> Removed{};
  std::vector<VaultKept> Kept{};
  std::string Error{};  // why the write failed; empty on success
};

// What one sandbox gets from the vault, and its last write.
struct MachineVault {
  bool Enabled = false;
  std::vector<MachineVaultItem> Items{};
  std::optional<VaultApplied> Applied{};  // absent until the first write
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::VaultItem> {
  using T = skelvaneapi::VaultItem;
  static constexpr auto list =
      std::make_tuple(field("id", &T::ID), field("name", &T::Name), field("kind", &T::Kind),
                      field("path", &T::Path, omitEmpty), field("selector", &T::Selector),
                      field("size", &T::Size), field("machines", &T::Machines),
                      field("createdAt", &T::CreatedAt), field("updatedAt", &T::UpdatedAt));
};

template <>
struct sv::json::Fields<skelvaneapi::VaultItemList> {
  static constexpr auto list = std::make_tuple(field("items", &skelvaneapi::VaultItemList::Items));
};

template <>
struct sv::json::Fields<skelvaneapi::PutVaultItemRequest> {
  using T = skelvaneapi::PutVaultItemRequest;
  static constexpr auto list =
      std::make_tuple(field("kind", &T::Kind), field("path", &T::Path, omitEmpty),
                      field("value", &T::Value), field("selector", &T::Selector, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::ImportVaultItemsRequest> {
  using T = skelvaneapi::ImportVaultItemsRequest;
  static constexpr auto list =
      std::make_tuple(field("values", &T::Values), field("selector", &T::Selector, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::UpdateVaultItemRequest> {
  static constexpr auto list =
      std::make_tuple(field("selector", &skelvaneapi::UpdateVaultItemRequest::Selector));
};

template <>
struct sv::json::Fields<skelvaneapi::MachineVaultItem> {
  using T = skelvaneapi::MachineVaultItem;
  static constexpr auto list = std::make_tuple(field("name", &T::Name), field("kind", &T::Kind),
                                               field("path", &T::Path, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::VaultFile> {
  using T = skelvaneapi::VaultFile;
  static constexpr auto list =
      std::make_tuple(field("path", &T::Path), field("sha256", &T::SHA256));
};

template <>
struct sv::json::Fields<skelvaneapi::VaultKept> {
  using T = skelvaneapi::VaultKept;
  static constexpr auto list =
      std::make_tuple(field("path", &T::Path), field("reason", &T::Reason));
};

template <>
struct sv::json::Fields<skelvaneapi::VaultApplied> {
  using T = skelvaneapi::VaultApplied;
  static constexpr auto list =
      std::make_tuple(field("at", &T::At), field("env", &T::Env), field("files", &T::Files),
                      field("removed", &T::Removed, omitEmpty), field("kept", &T::Kept, omitEmpty),
                      field("error", &T::Error, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::MachineVault> {
  using T = skelvaneapi::MachineVault;
  static constexpr auto list = std::make_tuple(
      field("enabled", &T::Enabled), field("items", &T::Items), field("applied", &T::Applied));
};
