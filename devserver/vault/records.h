// The vault's records as the service writes them. None of them has a place for a value: a
// value goes in with a request and never comes back out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

using Labels = std::map<std::string, std::string>;

// Filled from a stored item by itemRecord. The value itself is represented by nothing but its
// length in size.
struct VaultItemRecord {
  std::string id;
  std::string name;
  std::string kind;
  std::string path;
  // Unset when the item goes to every sandbox; itemRecord never puts an empty map here.
  std::optional<Labels> selector;
  int64_t size = 0;
  // Counted afresh for each answer from the user's sandboxes, not kept with the item.
  int64_t machines = 0;
  sv::Time createdAt;
  sv::Time updatedAt;
};

struct VaultItemListRecord {
  std::vector<VaultItemRecord> items;
};

// getMachineVault fills this by position as {name, kind, path}. All three are strings, so
// reordering the fields would still compile and would swap them in the answer.
struct MachineVaultItemRecord {
  std::string name;
  std::string kind;
  std::string path;
};

struct VaultFileRecord {
  std::string path;
  std::string sha256;
};

struct VaultKeptRecord {
  std::string path;
  std::string reason;
};

// One struct serves two ends: MachineVaultState keeps it as the last write, and both sandbox
// routes encode it for the client. A field added here and in Fields below is therefore both
// remembered and shown.
struct VaultAppliedRecord {
  sv::Time at;
  std::vector<std::string> env;
  std::vector<VaultFileRecord> files;
  std::vector<std::string> removed;
  std::vector<VaultKeptRecord> kept;
  std::string error;
};

// items is what the sandbox would get now, applied what was last written, so the two can differ.
// With enabled false, items is empty while applied may still hold an earlier write.
struct MachineVaultRecord {
  bool enabled = false;
  std::vector<MachineVaultItemRecord> items;
  std::optional<VaultAppliedRecord> applied;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::VaultItemRecord> {
  using T = devserver::VaultItemRecord;
  // Only members named in this list reach the answer. path is dropped when empty, as it is for a
  // variable, while a size of 0 still appears.
  static constexpr auto list =
      std::make_tuple(field("id", &T::id), field("name", &T::name), field("kind", &T::kind),
                      field("path", &T::path, omitEmpty), field("selector", &T::selector),
                      field("size", &T::size), field("machines", &T::machines),
                      field("createdAt", &T::createdAt), field("updatedAt", &T::updatedAt));
};

template <>
struct sv::json::Fields<devserver::VaultItemListRecord> {
  static constexpr auto list =
      std::make_tuple(field("items", &devserver::VaultItemListRecord::items));
};

template <>
struct sv::json::Fields<devserver::MachineVaultItemRecord> {
  using T = devserver::MachineVaultItemRecord;
  static constexpr auto list = std::make_tuple(field("name", &T::name), field("kind", &T::kind),
                                               field("path", &T::path, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::VaultFileRecord> {
  using T = devserver::VaultFileRecord;
  static constexpr auto list =
      std::make_tuple(field("path", &T::path), field("sha256", &T::sha256));
};

template <>
struct sv::json::Fields<devserver::VaultKeptRecord> {
  using T = devserver::VaultKeptRecord;
  static constexpr auto list =
      std::make_tuple(field("path", &T::path), field("reason", &T::reason));
};

template <>
struct sv::json::Fields<devserver::VaultAppliedRecord> {
  using T = devserver::VaultAppliedRecord;
  // env and files stay in the answer even when empty; removed, kept and error appear only when
  // they have something to tell.
  static constexpr auto list =
      std::make_tuple(field("at", &T::at), field("env", &T::env), field("files", &T::files),
                      field("removed", &T::removed, omitEmpty), field("kept", &T::kept, omitEmpty),
                      field("error", &T::error, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::MachineVaultRecord> {
  using T = devserver::MachineVaultRecord;
  static constexpr auto list = std::make_tuple(
      field("enabled", &T::enabled), field("items", &T::items), field("applied", &T::applied));
};
