// State files holding one JSON record, private to the user.
#pragma once

#include <optional>
#include <string>

#include "cmd/skelvane/core/json_output.h"
#include "internal/private_files.h"
#include "internal/read_file.h"

namespace skelvane {

// The record in path, or none when there is no file. Content that does not decode fails
// with the path in front of the decoder's reason.
template <class T>
sv::Result<std::optional<T>> readJSONFile(const std::string& path,
                                          const sv::ReadOptions& opts = {}) {
  auto data = sv::readFileIfExists(path, opts);
  if (!data) return data.error();
  if (!data->has_value()) return std::optional<T>();
  T v;
  if (sv::Error e = sv::json::decodeText(**data, v)) return sv::Error::wrap(path, e);
  return std::optional<T>(std::move(v));
}

// Replaces path atomically with jsonText of v and a line feed, readable by the owner only.
template <class T>
sv::Error writeJSONFile(const std::string& path, const T& v) {
  auto text = jsonText(v);
  if (!text) return text.error();
  return sv::writeFileAtomic(path, *text + "\n", 0600);
}

}  // namespace skelvane
