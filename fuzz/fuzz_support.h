// What the fuzz targets share: failing loudly on a broken rule, splitting one input into
// several strings, a scratch directory for targets that read files, and the rule every wire
// record must keep.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json.h"
#include "internal/record.h"

namespace fuzz {

// Ends the run with the broken rule named, so a crash report says more than "abort".
[[noreturn]] inline void fail(const char* rule, std::string_view detail = {}) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  if (!detail.empty())
    std::fprintf(stderr, "  with: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void require(bool ok, const char* rule, std::string_view detail = {}) {
  if (!ok) fail(rule, detail);
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes: several strings from one input, a cut the mutator finds easily.
inline std::vector<std::string> split(std::string_view in) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nul = in.find('\0', start);
    out.emplace_back(in.substr(start, nul - start));
    if (nul == std::string_view::npos) return out;
    start = nul + 1;
  }
}

// A private directory made once per process and removed at its normal end; the targets
// that must go through a file reuse it rather than make one per input. It lives in memory
// when it can: replacing a small file on a disk file system costs some 500 us, thirty times
// what it costs in tmpfs, and would be most of such a target's time.
class ScratchDir {
 public:
  ScratchDir() {
    for (std::string base : {"/dev/shm", "/tmp"}) {
      std::string tmpl = base + "/skelvane-fuzz-XXXXXX";
      if (mkdtemp(tmpl.data())) {
        path_ = tmpl;
        return;
      }
    }
    fail("a scratch directory can be made");
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

  // Replaces name in the directory with exactly these bytes and returns its path.
  std::string write(const std::string& name, std::string_view bytes) const {
    std::string p = path_ + "/" + name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("a scratch file can be written", p);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) fail("a scratch file can be written", p);
      done += static_cast<size_t>(n);
    }
    close(fd);
    return p;
  }

 private:
  std::string path_;
};

// The compact text of a record, or none when it has no JSON form (a time outside what
// RFC 3339 can write).
template <class T>
std::optional<std::string> written(const T& rec) {
  auto v = sv::json::encode(rec);
  if (!v) return std::nullopt;
  auto s = sv::json::marshal(*v);
  // Records hold integers, strings and times, so every value they encode has a text.
  require(s.ok(), "an encoded record always writes");
  if (!sv::json::marshalIndent(*v)) fail("an encoded record always writes indented");
  return *s;
}

// Reads a parsed answer as a T. When it reads, what it writes must read back and write the
// same text again: a record that the program stores or prints and later reads must survive
// the trip. Returns whether the answer was read. (Callers parse once and try every record,
// which is what decodeText does per record, at a fraction of the cost.)
template <class T>
bool stableRecord(const nlohmann::json& doc, T* out = nullptr) {
  T first;
  if (sv::json::decode(doc, first)) return false;
  if (out) *out = first;
  auto once = written(first);
  if (!once) return true;
  T second;
  if (sv::Error e = sv::json::decodeText(*once, second))
    fail("a written record reads back", *once + "\n  " + e.message());
  auto twice = written(second);
  require(twice && *twice == *once, "a record read back writes the same text", *once);
  return true;
}

}  // namespace fuzz
