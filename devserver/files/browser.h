// Looking into a sandbox's or a snapshot's files from outside: a directory's listing, or the
// start of a text file. Paths are confined to the directory that stands for "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/http/exchange.h"
#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

struct FileEntryRecord {
  std::string name;
  std::string type;
  int64_t size = 0;
  std::string mode;
  sv::Time modTime;
  std::string target;
};

struct FilesRecord {
  std::string path;
  std::string type;
  int64_t size = 0;
  std::string mode;
  sv::Time modTime;
  std::vector<FileEntryRecord> entries;
  std::string content;
  bool binary = false;
  bool truncated = false;
};

struct BrowseLimits {
  size_t entries = 1000;          // a longer listing keeps its first ones, by name
  size_t contentBytes = 1 << 20;  // a longer text file keeps its first part
};

// What path is under root: names in hiddenAtRoot do not exist directly under it. A path that
// is not there answers 404, one that cannot be read 403.
std::expected<FilesRecord, ErrorReply> browse(const std::filesystem::path& root,
                                              std::string_view path,
                                              const std::set<std::string>& hiddenAtRoot = {},
                                              const BrowseLimits& limits = {});

// "drwxr-xr-x", "-rw-r--r--", "lrwxrwxrwx", as ls -l writes them.
std::string modeText(unsigned mode);

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::FileEntryRecord> {
  using T = devserver::FileEntryRecord;
  static constexpr auto list =
      std::make_tuple(field("name", &T::name), field("type", &T::type), field("size", &T::size),
                      field("mode", &T::mode), field("modTime", &T::modTime),
                      field("target", &T::target, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::FilesRecord> {
  using T = devserver::FilesRecord;
  static constexpr auto list = std::make_tuple(
      field("path", &T::path), field("type", &T::type), field("size", &T::size),
      field("mode", &T::mode), field("modTime", &T::modTime),
      field("entries", &T::entries, omitEmpty), field("content", &T::content, omitEmpty),
      field("binary", &T::binary, omitEmpty), field("truncated", &T::truncated, omitEmpty));
};
