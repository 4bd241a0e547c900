// Writing the vault into a sandbox: variables into a file under the home that login shells
// read (hooked into the profile bash -l reads there), files at their paths under the home.
// Every step opens relative to the one before with O_NOFOLLOW, so no path and no link planted
// in the sandbox leads outside its home; what is written is owner-only and belongs to the
// account the sandbox's commands run as.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devserver/core/clock.h"
#include "devserver/vault/records.h"
#include "devserver/vault/store.h"

namespace devserver {

struct State;
class SshAccess;

// The variables' file under the home, and the lines that make login shells read it.
inline constexpr std::string_view kVaultEnvFile = "vault.env";  // in kVaultOwnDir
extern const char* const kProfileHook;

struct VaultWrite {
  std::vector<std::pair<std::string, std::string>> env;    // name and value, in name order
  std::vector<std::pair<std::string, std::string>> files;  // path and content, in path order
};

// Writes w under home and takes away the files the vault wrote before (in state) that w no
// longer writes, unless they were changed in the sandbox since; then state holds what the
// vault has written there now. Answers the record of the write, at at.
VaultAppliedRecord writeVault(const VaultHome& home, const VaultWrite& w, MachineVaultState& state,
                              sv::Time at);

// Writes the items m gets into it now and keeps the record as its last write; a sandbox whose
// vault is off gets nothing written. At boot, resume and push, under the store's lock.
const VaultAppliedRecord& applyVault(State& st, int64_t userId, const MachineRecord& m,
                                     TimePoint now);

// How the vault reaches the sandboxes' homes as the access to them has it: as root, the
// sandbox's directory handed to the account commands run as.
VaultHomeFinder vaultHomeFinder(SshAccess& access);

}  // namespace devserver
