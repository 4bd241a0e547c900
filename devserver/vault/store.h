// Each user's vault: named variables and files, kept only in this process's memory, and what
// the vault last wrote into each sandbox. Plain state, changed only under the store's lock.
// Values never leave it except into the sandboxes they are meant for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/access/ssh/sshd_process.h"
#include "devserver/http/errors.h"
#include "devserver/machines/records.h"
#include "devserver/vault/records.h"
#include "internal/error.h"

namespace devserver {

class SandboxFiles;
struct UserSandboxes;

inline constexpr std::string_view kEnvKind = "env";
inline constexpr std::string_view kFileKind = "file";
// The vault's own directory in a sandbox's home, where the variables' file goes; no item may
// write there.
inline constexpr std::string_view kVaultOwnDir = ".skelvane";

struct VaultItem {
  std::string id;  // vi_...
  std::string name;
  std::string kind;  // kEnvKind or kFileKind
  std::string path;  // a file's, under the home; empty for a variable
  Labels selector;   // empty: every sandbox
  std::string value;
  sv::Time createdAt;
  sv::Time updatedAt;
};

// A user's items by name.
using UserVault = std::map<std::string, VaultItem>;

// Where the vault writes in a sandbox: the sandbox's directory, its home below it, and the
// account that must own what is written (none: the devserver's own account does).
struct VaultHome {
  std::filesystem::path sandboxDir;
  std::filesystem::path home;
  std::optional<LoginAccount> owner;
};

// Readies a sandbox's files for writing and says where they are; set once at start-up by
// whoever knows the account sandboxes run as.
using VaultHomeFinder =
    std::function<sv::Result<VaultHome>(const MachineRecord&, const SandboxFiles&)>;

// What the vault holds about one sandbox.
struct MachineVaultState {
  std::optional<VaultAppliedRecord> applied;
  // The files the vault wrote and their SHA-256 digests (hex), so that the next write can
  // take away those that no longer apply, unless they were changed since.
  std::map<std::string, std::string> files;
  bool envFile = false;  // the variables' file is there
};

struct VaultState {
  std::map<int64_t, UserVault> users;                 // by user ID
  std::map<std::string, MachineVaultState> machines;  // by sandbox ID
  VaultHomeFinder homeFinder;
};

// A refusal of a vault request, as it is answered.
template <class T>
using VaultResult = std::expected<T, ErrorReply>;

// Whether a sandbox with this metadata gets an item with this selector: every label of the
// selector is among the metadata with the same value.
bool selectorMatches(const Labels& selector, const std::optional<Labels>& metadata);

// The items m gets (none while its vault is off), in name order.
std::vector<const VaultItem*> itemsFor(const VaultState& v, int64_t userId, const MachineRecord& m);

// The item as answered: no value, and the count of the user's sandboxes it applies to now.
VaultItemRecord itemRecord(const VaultItem& item, const UserSandboxes& sandboxes);

// Names and paths the vault takes. A variable's name is a shell variable's; any other name is
// text that can be shown and typed back. A file's path is relative to the home, without ".",
// ".." or empty parts, and outside the vault's own directory.
sv::Error checkVariableName(std::string_view name);
sv::Error checkItemName(std::string_view name);
sv::Error checkFilePath(std::string_view path);

struct PutItem {
  std::string kind;
  std::string path;
  std::string value;
  Labels selector;
};

// Creates the user's item name or replaces its kind, path, value and selector; answers the
// item and whether it is new. Refused whole when the item is invalid or the vault would go
// over its limits.
VaultResult<std::pair<const VaultItem*, bool>> putItem(VaultState& v, int64_t userId,
                                                       const std::string& name, PutItem item,
                                                       sv::Time now);
// Sets every variable of values with the one selector, all or none; answers them.
VaultResult<std::vector<const VaultItem*>> importItems(
    VaultState& v, int64_t userId, const std::map<std::string, std::string>& values,
    const Labels& selector, sv::Time now);
VaultResult<const VaultItem*> setSelector(VaultState& v, int64_t userId, const std::string& name,
                                          Labels selector, sv::Time now);
// False when the user has no such item.
bool deleteItem(VaultState& v, int64_t userId, const std::string& name);

}  // namespace devserver
