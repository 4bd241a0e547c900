/*
 * Holds the rules of the vault and the changes to it, all on plain maps that the caller guards
 * with the store's lock. A put or an import checks its input, builds the changed vault as a copy,
 * holds that copy against the limits and only then swaps it in, so a refused request leaves the
 * items as they were. Changing a selector or deleting works in place, since neither can raise the
 * totals. selectorMatches decides which sandboxes an item reaches, both when items are picked for
 * a sandbox and when sandboxes are counted for an item. The pointers handed back lead into the
 * stored maps and last only until the user's vault next changes.
 */
#include "devserver/vault/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "devserver/core/ids.h"
#include "devserver/core/names.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/sandbox_store.h"

namespace devserver {
namespace {

constexpr size_t kMaxItemName = 255;
constexpr size_t kMaxPath = 4096, kMaxPathPart = 255;

ErrorReply refusal(int status, std::string code, std::string message) {
  ErrorReply e;
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  return e;
}

ErrorReply badRequest(std::string message) {
  return refusal(400, "bad_request", std::move(message));
}

// Empty parts are kept so that checkFilePath can refuse them: "a//b" gives "a", "", "b" and "a/"
// gives "a", "". There is at least one part, even for an empty path. The views point into path.
std::vector<std::string_view> pathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Both limits of GET /v1/usage hold for the vault as it would be after a change.
sv::Error checkLimits(const UserVault& items) {
  auto limits = usageLimits().vault.value_or(VaultLimitsRecord{});
  if (static_cast<int64_t>(items.size()) > limits.maxItems)
    return sv::Error::make(
        fmt::format("your vault holds at most {} items; delete one to make room", limits.maxItems));
  int64_t bytes = 0;
  // Only values count towards the byte limit; names, paths and selectors are free.
  for (const auto& [_, item] : items) bytes += static_cast<int64_t>(item.value.size());
  if (bytes > limits.maxBytes)
    return sv::Error::make(
        fmt::format("your vault holds at most {} bytes of values; this would make it {}",
                    limits.maxBytes, bytes));
  return {};
}

sv::Error checkSelector(const Labels& selector) {
  for (const auto& [key, _] : selector)
    if (key.empty()) return sv::Error::make("a selector's labels need a key");
  return {};
}

// Checks item as it would be stored under name.
sv::Error checkItem(const std::string& name, const PutItem& item) {
  // The kind decides which rules apply: a variable needs a shell name, no path and no NUL, since
  // environment strings end at the first NUL. A file takes a freer name and any bytes, but needs a
  // valid path.
  if (item.kind == kEnvKind) {
    if (auto err = checkVariableName(name)) return err;
    if (!item.path.empty())
      return sv::Error::make("a variable has no path; give path only for a file item");
    if (item.value.find('\0') != std::string::npos)
      return sv::Error::make("the value of a variable cannot hold NUL bytes");
  } else if (item.kind == kFileKind) {
    if (auto err = checkItemName(name)) return err;
    if (auto err = checkFilePath(item.path)) return err;
  } else {
    return sv::Error::make(fmt::format("kind \"{}\" is not \"env\" or \"file\"", item.kind));
  }
  return checkSelector(item.selector);
}

// Which other item of the user already writes path, if one does.
const VaultItem* writerOf(const UserVault& items, const std::string& path,
                          const std::string& except) {
  // Selectors are not looked at: two items with the same path clash even if no sandbox would get
  // both. except leaves out the item being replaced, which may keep its own path.
  for (const auto& [name, item] : items)
    if (name != except && item.kind == kFileKind && item.path == path) return &item;
  return nullptr;
}

// Stores item under name in items, keeping the ID and creation time of the one it replaces.
VaultItem& store(UserVault& items, const std::string& name, PutItem item, sv::Time now) {
  // try_emplace leaves an existing item alone, so id and createdAt are set once and survive every
  // later replacement.
  auto [it, added] = items.try_emplace(name);
  VaultItem& v = it->second;
  if (added) {
    v.id = newBase32Id("vi_", 16);
    v.name = name;
    v.createdAt = now;
  }
  v.kind = std::move(item.kind);
  v.path = std::move(item.path);
  v.value = std::move(item.value);
  v.selector = std::move(item.selector);
  v.updatedAt = now;
  return v;
}

}  // namespace

bool selectorMatches(const Labels& selector, const std::optional<Labels>& metadata) {
  // all_of over an empty selector is true, which is what makes it mean every sandbox, even one
  // without metadata. {"env":"prod"} matches metadata {"env":"prod","team":"a"} but not
  // {"env":"dev"}.
  return std::all_of(selector.begin(), selector.end(), [&](const auto& label) {
    if (!metadata) return false;
    auto it = metadata->find(label.first);
    return it != metadata->end() && it->second == label.second;
  });
}

std::vector<const VaultItem*> itemsFor(const VaultState& v, int64_t userId,
                                       const MachineRecord& m) {
  std::vector<const VaultItem*> out;
  auto user = v.users.find(userId);
  if (!m.vault || user == v.users.end()) return out;
  for (const auto& [_, item] : user->second)
    if (selectorMatches(item.selector, m.metadata)) out.push_back(&item);
  return out;
}

VaultItemRecord itemRecord(const VaultItem& item, const UserSandboxes& sandboxes) {
  VaultItemRecord r;
  r.id = item.id;
  r.name = item.name;
  r.kind = item.kind;
  r.path = item.path;
  if (!item.selector.empty()) r.selector = item.selector;
  r.size = static_cast<int64_t>(item.value.size());
  r.createdAt = item.createdAt;
  r.updatedAt = item.updatedAt;
  // Asks for one page big enough for all sandboxes: a limit of 3 for 3 of them, and of 1 when
  // there are none, so that the limit is never 0.
  auto all =
      sandboxes.machines.page(std::nullopt, std::max<size_t>(sandboxes.machines.size(), 1), {});
  r.machines = std::count_if(all.machines.begin(), all.machines.end(), [&](const auto* m) {
    // The same two conditions as in itemsFor; they have to change together or the count would no
    // longer tell where the item goes.
    return m->vault && selectorMatches(item.selector, m->metadata);
  });
  return r;
}

sv::Error checkVariableName(std::string_view name) {
  auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // The empty test comes before name[0]. "_A1" passes, "1A" and "A-B" do not. Plain ranges keep
  // the answer independent of the locale.
  bool ok = !name.empty() && name.size() <= kMaxItemName && head(name[0]) &&
            std::all_of(name.begin(), name.end(),
                        [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
  if (ok) return {};
  return sv::Error::make(fmt::format(
      "a variable's name is a letter or \"_\" and then letters, digits and \"_\", at most {} "
      "in all",
      kMaxItemName));
}

sv::Error checkItemName(std::string_view name) {
  // The name is a segment of the item's URL, where clients resolve "." and ".." away, so such an
  // item could not be addressed.
  if (name == "." || name == "..")
    return sv::Error::make(fmt::format("name \"{}\" cannot name an item", name));
  return checkName(name, kMaxItemName);
}

sv::Error checkFilePath(std::string_view path) {
  if (path.empty()) return sv::Error::make("a file item needs a path under the home directory");
  if (path.size() > kMaxPath)
    return sv::Error::make(fmt::format("path is longer than {} bytes", kMaxPath));
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control characters, refusing every UTF-8 path.
  if (std::any_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return sv::Error::make("path holds a control character");
  // Has to come before the split, where a leading slash would show up as an empty first part and
  // get a less helpful message.
  if (path.starts_with('/'))
    return sv::Error::make(
        fmt::format("path \"{}\" is absolute; give it relative to the home directory", path));
  auto parts = pathParts(path);
  for (auto part : parts) {
    if (part.empty() || part == "." || part == "..")
      return sv::Error::make(fmt::format(
          "path \"{}\" has an empty, \".\" or \"..\" part; give it plainly under the home "
          "directory",
          path));
    if (part.size() > kMaxPathPart)
      return sv::Error::make(
          fmt::format("path \"{}\" has a part longer than {} bytes", path, kMaxPathPart));
  }
  // Only the first part counts: ".skelvane" and ".skelvane/x" are refused, "a/.skelvane" is not.
  // front() is sound because pathParts returns at least one part.
  if (parts.front() == kVaultOwnDir)
    return sv::Error::make(fmt::format("path \"{}\" is in ~/{}, which the vault keeps for itself",
                                       path, kVaultOwnDir));
  return {};
}

VaultResult<std::pair<const VaultItem*, bool>> putItem(VaultState& v, int64_t userId,
                                                       const std::string& name, PutItem item,
                                                       sv::Time now) {
  UserVault& items = v.users[userId];
  if (auto err = checkItem(name, item))
    return std::unexpected(badRequest("invalid vault item: " + err.message()));
  // Runs while item still has its path; store moves it out below.
  if (item.kind == kFileKind)
    if (const VaultItem* other = writerOf(items, item.path, name))
      return std::unexpected(
          refusal(409, "already_exists",
                  fmt::format("vault item {} already writes ~/{}", other->name, item.path)));
  // The limits are checked on the result, so a replaced value is not counted twice: putting 40
  // bytes in place of 100 lowers the total by 60.
  UserVault after = items;
  // Asked before store, which adds the name.
  bool added = !after.contains(name);
  store(after, name, std::move(item), now);
  if (auto err = checkLimits(after))
    return std::unexpected(refusal(429, "quota_exceeded", err.message()));
  items = std::move(after);
  // Looked up again in items, since after has been moved from.
  return std::pair{&items.at(name), added};
}

VaultResult<std::vector<const VaultItem*>> importItems(
    VaultState& v, int64_t userId, const std::map<std::string, std::string>& values,
    const Labels& selector, sv::Time now) {
  UserVault& items = v.users[userId];
  if (values.empty()) return std::unexpected(badRequest("invalid import: values is empty"));
  UserVault after = items;
  // Every name ends up as a variable: an existing file item of that name loses its path and
  // becomes one, keeping its ID. No clash of paths can arise, so writerOf is not needed. The first
  // bad name drops the whole copy.
  for (const auto& [name, value] : values) {
    PutItem item;
    item.kind = kEnvKind;
    item.value = value;
    item.selector = selector;
    if (auto err = checkItem(name, item))
      return std::unexpected(
          badRequest(fmt::format("invalid import: {}: {}", name, err.message())));
    store(after, name, std::move(item), now);
  }
  // Checked once for the finished set, so the order of the names doesn't matter.
  if (auto err = checkLimits(after))
    return std::unexpected(refusal(429, "quota_exceeded", err.message()));
  items = std::move(after);
  std::vector<const VaultItem*> out;
  // Collected after the swap, as pointers into the old map would be dead by now.
  for (const auto& [name, _] : values) out.push_back(&items.at(name));
  return out;
}

VaultResult<const VaultItem*> setSelector(VaultState& v, int64_t userId, const std::string& name,
                                          Labels selector, sv::Time now) {
  UserVault& items = v.users[userId];
  auto it = items.find(name);
  if (it == items.end()) return std::unexpected(refusal(404, "not_found", "no such vault item"));
  // Checked before anything is assigned, because this edits the stored item directly.
  if (auto err = checkSelector(selector))
    return std::unexpected(badRequest("invalid vault item: " + err.message()));
  it->second.selector = std::move(selector);
  it->second.updatedAt = now;
  return &it->second;
}

bool deleteItem(VaultState& v, int64_t userId, const std::string& name) {
  auto user = v.users.find(userId);
  // v.machines is left alone: its list of written files is what lets the next write remove those
  // of a deleted item.
  return user != v.users.end() && user->second.erase(name) > 0;
}

}  // namespace devserver
