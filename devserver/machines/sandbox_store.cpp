/*
 * Sandboxes live in a map ordered by creation time and ID, with two hash indexes beside it: a name
 * leads to an ID, an ID to a ListKey, and the key to the record. add and remove change all three
 * together, and the lookups rely on that when they call at(). A page is a walk along the ordered
 * map from a cursor, which is a ListKey in text form. Snapshots need no indexes: they sit in one
 * sorted vector that is scanned.
 */
#include "devserver/machines/sandbox_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace devserver {
namespace {

// A sandbox without metadata fails any filter that is not empty, and asking for one key with two
// different values matches nothing.
bool matches(const MachineRecord& m, const MetadataFilter& filter) {
  if (filter.empty()) return true;
  if (!m.metadata) return false;
  for (const auto& [k, v] : filter) {
    auto it = m.metadata->find(k);
    if (it == m.metadata->end() || it->second != v) return false;
  }
  return true;
}

template <class Int>
bool parseInt(std::string_view s, Int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool snapshotBefore(const SnapshotRecord& a, const SnapshotRecord& b) {
  if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
  return a.id < b.id;
}

}  // namespace

// Second 1700000000, nanosecond 5 and ID m_abc give "1700000000.5.m_abc"; the middle part is a
// count, not a decimal fraction.
std::string encodeCursor(const ListKey& key) {
  return fmt::format("{}.{}.{}", key.createdAt.sec, key.createdAt.nsec, key.id);
}

sv::Result<ListKey> decodeCursor(std::string_view cursor) {
  auto bad = [&] { return sv::Error::make(fmt::format("invalid cursor \"{}\"", cursor)); };
  auto dot1 = cursor.find('.');
  if (dot1 == std::string_view::npos) return bad();
  auto dot2 = cursor.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return bad();
  ListKey key;
  if (!parseInt(cursor.substr(0, dot1), key.createdAt.sec) ||
      !parseInt(cursor.substr(dot1 + 1, dot2 - dot1 - 1), key.createdAt.nsec) ||
      key.createdAt.nsec < 0 || key.createdAt.nsec >= 1'000'000'000)
    return bad();
  // Everything after the second dot is the ID, so an ID containing dots survives the round trip.
  key.id = cursor.substr(dot2 + 1);
  return key;
}

sv::Error MachineSet::add(MachineRecord m) {
  // Both checks come before the first insertion, so a refused sandbox leaves the set unchanged.
  if (byId_.contains(m.id)) return sv::Error::make(fmt::format("ID {} is taken", m.id));
  if (idByName_.contains(m.name))
    return sv::Error::make(fmt::format("name \"{}\" is taken", m.name));
  ListKey key{m.createdAt, m.id};
  byId_.emplace(m.id, key);
  idByName_.emplace(m.name, m.id);
  byKey_.emplace(std::move(key), std::move(m));
  return {};
}

const MachineRecord* MachineSet::find(std::string_view idOrName) const {
  std::string ref(idOrName);
  auto id = byId_.find(ref);
  if (id == byId_.end()) {
    auto name = idByName_.find(ref);
    if (name == idByName_.end()) return nullptr;
    id = byId_.find(name->second);
  }
  return &byKey_.at(id->second);
}

MachineRecord* MachineSet::byId(const std::string& id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &byKey_.at(it->second);
}

void MachineSet::remove(const std::string& id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  // The name is read from the record, so its index entry must go before the record does.
  auto m = byKey_.find(it->second);
  idByName_.erase(m->second.name);
  byKey_.erase(m);
  byId_.erase(it);
}

std::vector<const MachineRecord*> MachineSet::all() const {
  std::vector<const MachineRecord*> out;
  out.reserve(byKey_.size());
  for (const auto& [key, m] : byKey_) out.push_back(&m);
  return out;
}

MachinePage MachineSet::page(const std::optional<ListKey>& after, size_t limit,
                             const MetadataFilter& filter) const {
  MachinePage page;
  // upper_bound needs no entry equal to the key, so a cursor still works after its sandbox is
  // removed.
  auto it = after ? byKey_.upper_bound(*after) : byKey_.begin();
  for (; it != byKey_.end(); ++it) {
    if (!matches(it->second, filter)) continue;
    // Reached only when one more match exists: with limit 2, three matches set next and two do
    // not.
    if (page.machines.size() == limit) {
      // The next page starts after the last sandbox of this one.
      const MachineRecord& last = *page.machines.back();
      page.next = ListKey{last.createdAt, last.id};
      break;
    }
    page.machines.push_back(&it->second);
  }
  return page;
}

void SnapshotSet::add(SnapshotRecord s) {
  auto at = std::upper_bound(list_.begin(), list_.end(), s, snapshotBefore);
  // Inserting can move the elements, so pointers from find or byId do not survive an add.
  list_.insert(at, std::move(s));
}

// Two passes, so that an ID match wins over an earlier snapshot bearing that text as its name.
const SnapshotRecord* SnapshotSet::find(std::string_view idOrName) const {
  for (const auto& s : list_)
    if (s.id == idOrName) return &s;
  for (const auto& s : list_)
    if (s.name == idOrName) return &s;
  return nullptr;
}

SnapshotRecord* SnapshotSet::byId(std::string_view id) {
  auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& s) { return s.id == id; });
  return it == list_.end() ? nullptr : &*it;
}

void SnapshotSet::remove(std::string_view id) {
  std::erase_if(list_, [&](const auto& s) { return s.id == id; });
}

bool SnapshotSet::hasId(std::string_view id) const {
  return std::any_of(list_.begin(), list_.end(), [&](const auto& s) { return s.id == id; });
}

}  // namespace devserver
