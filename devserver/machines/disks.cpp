#include "devserver/machines/disks.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace devserver {
namespace fs = std::filesystem;
namespace {

bool safeSegment(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

sv::Error writeFile(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return sv::Error::make(fmt::format("create {}: {}", path.parent_path().string(), ec.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return sv::Error::make(fmt::format("write {}", path.string()));
  return {};
}

}  // namespace

bool validGuestUser(std::string_view user) {
  auto lowerOr_ = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  return !user.empty() && user.size() <= 32 && lowerOr_(user[0]) &&
         std::all_of(user.begin() + 1, user.end(),
                     [&](char c) { return lowerOr_(c) || (c >= '0' && c <= '9') || c == '-'; });
}

sv::Result<fs::path> SandboxFiles::dirOf(std::string_view kind, std::string_view id) const {
  if (root_.empty()) return sv::Error::make("no data directory");
  if (!safeSegment(id))
    return sv::Error::make(fmt::format("{} ID \"{}\" cannot name a directory", kind, id));
  return root_ / kind / id;
}

sv::Error SandboxFiles::createMachine(const MachineRecord& m) const {
  auto dir = dirOf("machines", m.id);
  if (!dir) return dir.error();
  if (auto err = writeFile(*dir / "etc" / "hostname", m.name + "\n")) return err;
  if (validGuestUser(m.guestUser)) {
    auto readme = fmt::format("Home of {} in sandbox {}.\n", m.guestUser, m.name);
    return writeFile(*dir / "data" / "home" / m.guestUser / "README", readme);
  }
  std::error_code ec;
  fs::create_directories(*dir / "data", ec);
  if (ec) return sv::Error::make(fmt::format("create {}: {}", dir->string(), ec.message()));
  return {};
}

sv::Error SandboxFiles::takeSnapshot(const std::string& machineId, const std::string& snapshotId,
                                     bool rootOnly) const {
  auto from = dirOf("machines", machineId);
  if (!from) return from.error();
  auto to = dirOf("staging", snapshotId);
  if (!to) return to.error();
  std::error_code ec;
  fs::remove_all(*to, ec);
  fs::create_directories(*to, ec);
  if (ec) return sv::Error::make(fmt::format("create {}: {}", to->string(), ec.message()));
  for (const auto& entry : fs::directory_iterator(*from, ec)) {
    if (rootOnly && entry.path().filename() == "data") continue;
    beforeCopy(entry.path());
    fs::copy(entry.path(), *to / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) break;
  }
  if (ec) return sv::Error::make(fmt::format("copy {}: {}", from->string(), ec.message()));
  return {};
}

sv::Error SandboxFiles::keepSnapshot(const std::string& snapshotId) const {
  auto from = dirOf("staging", snapshotId);
  if (!from) return from.error();
  auto to = dirOf("snapshots", snapshotId);
  if (!to) return to.error();
  std::error_code ec;
  fs::create_directories(to->parent_path(), ec);
  if (!ec) fs::rename(*from, *to, ec);
  if (ec) return sv::Error::make(fmt::format("move {}: {}", from->string(), ec.message()));
  return {};
}

void SandboxFiles::dropSnapshot(const std::string& snapshotId) const {
  std::error_code ec;
  if (auto dir = dirOf("staging", snapshotId)) fs::remove_all(*dir, ec);
}

sv::Error SandboxFiles::restoreSnapshot(const std::string& snapshotId,
                                        const MachineRecord& m) const {
  auto from = dirOf("snapshots", snapshotId);
  auto to = dirOf("machines", m.id);
  if (!to) return to.error();
  std::error_code ec;
  if (!from || !fs::exists(*from, ec)) return createMachine(m);
  fs::create_directories(*to, ec);
  if (!ec) beforeCopy(*from);
  if (!ec) fs::copy(*from, *to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return sv::Error::make(fmt::format("copy {}: {}", from->string(), ec.message()));
  return {};
}

sv::Error SandboxFiles::copySnapshot(const std::string& fromId, const std::string& toId) const {
  auto from = dirOf("snapshots", fromId);
  auto to = dirOf("snapshots", toId);
  if (!from) return from.error();
  if (!to) return to.error();
  std::error_code ec;
  if (!fs::exists(*from, ec)) return {};
  beforeCopy(*from);
  fs::copy(*from, *to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return sv::Error::make(fmt::format("copy {}: {}", from->string(), ec.message()));
  return {};
}

int64_t SandboxFiles::bytesUnder(std::string_view kind, std::string_view id) const {
  auto dir = dirOf(kind, id);
  if (!dir) return 0;
  int64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(*dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      total += static_cast<int64_t>(it->file_size(ec));
  return total;
}

void SandboxFiles::removeMachine(const std::string& id) const {
  std::error_code ec;
  if (auto dir = dirOf("machines", id)) fs::remove_all(*dir, ec);
}

void SandboxFiles::removeSnapshot(const std::string& id) const {
  std::error_code ec;
  if (auto dir = dirOf("snapshots", id)) fs::remove_all(*dir, ec);
}

}  // namespace devserver
