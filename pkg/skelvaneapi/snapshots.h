// Wire records of snapshots and of file browsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

// A saved copy of a sandbox's disks.
struct Snapshot {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string SourceMachineID{};
  int64_t SourceSnapshotSeq = 0;
  TemplateRef Template{};
  int64_t RootSizeBytes = 0;
  int64_t DataSizeBytes = 0;                // 0 when /data was left out
  std::optional<int64_t> ExclusiveBytes{};  // absent when unknown
  sv::Time CreatedAt{};
  std::optional<MachineSpec> DefaultSpec{};
  std::string Status{};  // pending, ready or failed; "" counts as ready
  std::string Error{};   // why it failed
  std::string GuestUser{};
};

struct SnapshotList {
  std::optional<std::vector<Snapshot>> Snapshots{};
};

struct CreateSnapshotRequest {
  bool RootOnly = false;  // leave /data out
  std::string Name{};
  std::string Description{};
};

struct FileEntry {
  std::string Name{};
  std::string Type{};  // dir, file, symlink or another word of the service
  int64_t Size = 0;
  std::string Mode{};
  sv::Time ModTime{};
  std::string Target{};  // a symbolic link's target
};

// A directory listing or the start of one file.
struct Files {
  std::string Path{};
  std::string Type{};
  int64_t Size = 0;
  std::string Mode{};
  sv::Time ModTime{};
  std::vector<FileEntry> Entries{};
  std::string Content{};  // text files only
  bool Binary = false;
  bool Truncated = false;  // Entries or Content holds only the first part
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::Snapshot> {
  using T = skelvaneapi::Snapshot;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("name", &T::Name),
      field("description", &T::Description, omitEmpty),
      field("sourceMachineId", &T::SourceMachineID),
      field("sourceSnapshotSeq", &T::SourceSnapshotSeq), field("template", &T::Template),
      field("rootSizeBytes", &T::RootSizeBytes),
      field("dataSizeBytes", &T::DataSizeBytes, omitEmpty),
      field("exclusiveBytes", &T::ExclusiveBytes, omitEmpty), field("createdAt", &T::CreatedAt),
      field("defaultSpec", &T::DefaultSpec, omitEmpty), field("status", &T::Status),
      field("error", &T::Error, omitEmpty), field("guestUser", &T::GuestUser, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::SnapshotList> {
  static constexpr auto list =
      std::make_tuple(field("snapshots", &skelvaneapi::SnapshotList::Snapshots));
};

template <>
struct sv::json::Fields<skelvaneapi::CreateSnapshotRequest> {
  using T = skelvaneapi::CreateSnapshotRequest;
  static constexpr auto list =
      std::make_tuple(field("rootOnly", &T::RootOnly, omitEmpty), field("name", &T::Name),
                      field("description", &T::Description, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::FileEntry> {
  using T = skelvaneapi::FileEntry;
  static constexpr auto list =
      std::make_tuple(field("name", &T::Name), field("type", &T::Type), field("size", &T::Size),
                      field("mode", &T::Mode), field("modTime", &T::ModTime),
                      field("target", &T::Target, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::Files> {
  using T = skelvaneapi::Files;
  static constexpr auto list = std::make_tuple(
      field("path", &T::Path), field("type", &T::Type), field("size", &T::Size),
      field("mode", &T::Mode), field("modTime", &T::ModTime),
      field("entries", &T::Entries, omitEmpty), field("content", &T::Content, omitEmpty),
      field("binary", &T::Binary, omitEmpty), field("truncated", &T::Truncated, omitEmpty));
};
