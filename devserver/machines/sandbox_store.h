// One user's sandboxes and snapshots, kept in list order with lookups by ID and name.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devserver/machines/records.h"
#include "internal/error.h"
#include "internal/time.h"

namespace devserver {

// A sandbox's place in the list: creation time, then ID. Pages are cut at keys, so
// paging stays stable while sandboxes come and go.
struct ListKey {
  sv::Time createdAt;
  std::string id;

  friend bool operator==(const ListKey&, const ListKey&) = default;
  friend std::strong_ordering operator<=>(const ListKey&, const ListKey&) = default;
};

// The opaque cursor of the page after key, and back.
std::string encodeCursor(const ListKey& key);
sv::Result<ListKey> decodeCursor(std::string_view cursor);

// Pairs a sandbox's metadata must all hold; a key may be asked for twice.
using MetadataFilter = std::vector<std::pair<std::string, std::string>>;

struct MachinePage {
  std::vector<const MachineRecord*> machines;
  std::optional<ListKey> next;  // set when more sandboxes follow the page
};

// Sandboxes a user may hold in any state. Those added through /_dev count but are never
// refused, so large listings can still be seeded.
inline constexpr size_t kMaxMachines = 5;

class MachineSet {
 public:
  // Fails when the ID or the name is already taken.
  sv::Error add(MachineRecord m);
  // The sandbox with this ID, else the one with this name.
  const MachineRecord* find(std::string_view idOrName) const;
  // The sandbox with this ID, to change in place; its ID, name and creation time stay.
  MachineRecord* byId(const std::string& id);
  void remove(const std::string& id);
  // Whether a sandbox of this name exists.
  bool hasName(const std::string& name) const { return idByName_.contains(name); }
  bool hasId(const std::string& id) const { return byId_.contains(id); }
  size_t size() const { return byKey_.size(); }

  // Up to limit (at least 1) sandboxes after the cursor key (from the start without one) whose
  // metadata holds every pair of filter.
  MachinePage page(const std::optional<ListKey>& after, size_t limit,
                   const MetadataFilter& filter) const;
  // Every sandbox, in list order.
  std::vector<const MachineRecord*> all() const;

 private:
  std::map<ListKey, MachineRecord> byKey_;
  std::unordered_map<std::string, ListKey> byId_;
  std::unordered_map<std::string, std::string> idByName_;
};

class SnapshotSet {
 public:
  // The ID must be new; names may repeat.
  void add(SnapshotRecord s);
  // The snapshot with this ID, else the first in list order with this name.
  const SnapshotRecord* find(std::string_view idOrName) const;
  SnapshotRecord* byId(std::string_view id);
  void remove(std::string_view id);
  bool hasId(std::string_view id) const;
  // Oldest first.
  const std::vector<SnapshotRecord>& list() const { return list_; }

 private:
  std::vector<SnapshotRecord> list_;
};

struct UserSandboxes {
  MachineSet machines;
  SnapshotSet snapshots;
};

}  // namespace devserver
