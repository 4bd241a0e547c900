// The disks of sandboxes and snapshots, kept as plain directories under one data directory:
// machines/ID and snapshots/ID. Only IDs the server handed out name a directory, and an ID
// with anything but letters, digits, "_" and "-" is refused, so no request can reach a path
// outside the data directory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "devserver/machines/records.h"
#include "internal/error.h"

namespace devserver {

// A Linux user name of the accepted form: a lower-case letter or "_", then up to 31 of
// lower-case letters, digits, "_" and "-". Only such names become directory names.
bool validGuestUser(std::string_view user);

// Copies the tree at from into the directory to (made when missing), as a sandbox's disk
// would be copied: nothing is ever followed out of from, symbolic links stay links, hard links
// stay linked within the copy, sparse files stay sparse, FIFOs are made anew, and modes and
// modification times are kept. Sockets and device nodes are left out. Before each top-level
// entry it asks take, when given, whether to copy it.
sv::Error copyTree(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::function<bool(const std::filesystem::path&)>& take = {});

class SandboxFiles {
 public:
  // The data directory; empty until set at start-up.
  void setRoot(std::filesystem::path root) { root_ = std::move(root); }
  const std::filesystem::path& root() const { return root_; }
  // Called before each top-level entry of a sandbox or snapshot is copied, on the copying
  // thread: tests hold a copy here to see what else is answered meanwhile.
  void setCopyHook(std::function<void(const std::filesystem::path&)> hook) {
    copyHook_ = std::move(hook);
  }

  // Gives a new sandbox its first files: etc/hostname and data/home/USER/README.
  sv::Error createMachine(const MachineRecord& m) const;
  // Copies the sandbox's directory, leaving out data/ when rootOnly, for a new snapshot: into
  // staging/ID, where no walk of snapshots/ sees it half made, so that it can be done without
  // the store's lock. keepSnapshot then moves it into place; dropSnapshot throws it away.
  sv::Error takeSnapshot(const std::string& machineId, const std::string& snapshotId,
                         bool rootOnly) const;
  sv::Error keepSnapshot(const std::string& snapshotId) const;
  void dropSnapshot(const std::string& snapshotId) const;
  // Fills a new sandbox's directory from the snapshot's, or with first files when the
  // snapshot has none.
  sv::Error restoreSnapshot(const std::string& snapshotId, const MachineRecord& m) const;
  // Copies one snapshot's files to a new one; nothing to copy when it has none.
  sv::Error copySnapshot(const std::string& fromId, const std::string& toId) const;
  void removeMachine(const std::string& id) const;
  // The bytes of the regular files a sandbox or a snapshot holds.
  int64_t machineBytes(std::string_view id) const { return bytesUnder("machines", id); }
  int64_t snapshotBytes(std::string_view id) const { return bytesUnder("snapshots", id); }
  // The directories standing for a sandbox's and a snapshot's "/".
  sv::Result<std::filesystem::path> machineDir(std::string_view id) const {
    return dirOf("machines", id);
  }
  sv::Result<std::filesystem::path> snapshotDir(std::string_view id) const {
    return dirOf("snapshots", id);
  }
  void removeSnapshot(const std::string& id) const;

 private:
  sv::Result<std::filesystem::path> dirOf(std::string_view kind, std::string_view id) const;
  int64_t bytesUnder(std::string_view kind, std::string_view id) const;

  void beforeCopy(const std::filesystem::path& from) const {
    if (copyHook_) copyHook_(from);
  }

  std::filesystem::path root_;
  std::function<void(const std::filesystem::path&)> copyHook_;
};

}  // namespace devserver
