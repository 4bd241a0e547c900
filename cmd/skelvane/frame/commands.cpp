/*
 * Maps each command word to the handler that runs it and to the hints shell completion needs. The
 * table is built on the first call to commands() and then shared, unchanged, by lookup and
 * completion. findCommand turns a typed word or alias into a row, whose handler is then called
 * with the row's own word. Completion reads the same rows to offer subcommands, nested words and
 * sandbox names, so a changed row alters both.
 */
#include "cmd/skelvane/frame/commands.h"

#include <algorithm>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/exec/exec.h"
#include "cmd/skelvane/feedback/feedback.h"
#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/frame/version.h"
#include "cmd/skelvane/keys/keys.h"
#include "cmd/skelvane/port/port.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "cmd/skelvane/snapshot/snapshot.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "cmd/skelvane/vault/vault.h"
#include "cmd/skelvane/vesk/vesk.h"

namespace skelvane {

// A family joins this table when it lands.
const std::vector<command>& commands() {
  constexpr argument sandbox = argument::sandbox;
  constexpr argument other = argument::other;
  // A family's subcommands, in the order its usage lists them.
  static const std::vector<subcommand> keys = {
      {"create", other, {"new"}}, {"ls", other, {"list"}}, {"rm", other, {"revoke"}}};
  // "files" keeps the default kind, other, so completion offers no sandbox names after it, as it
  // does after "save".
  static const std::vector<subcommand> snapshots = {
      {"save", sandbox}, {"ls", other, {"list"}}, {"files"}, {"rm", other, {"delete"}}};
  static const std::vector<subcommand> ports = {
      {"publish", sandbox}, {"ls", sandbox, {"list"}}, {"unpublish", sandbox}, {"setup", sandbox}};
  static const std::vector<subcommand> vesk = {{"connect", sandbox}};
  static const std::vector<subcommand> vault = {{"set"},
                                                {"set-file"},
                                                {"import"},
                                                {"ls", other, {"list"}},
                                                {"rm", other, {"delete"}},
                                                {"show", sandbox},
                                                {"push", sandbox}};
  // The fourth field holds a nested family's next words: after "admin host", the alias finds
  // "hosts" and completion offers ls, enable, disable and drain. An entry without them, such as
  // "storage", has what follows read as plain arguments.
  static const std::vector<subcommand> admin = {
      {"hosts", other, {"host"}, {"ls", "enable", "disable", "drain"}},
      {"machines", other, {"machine"}, {"ls", "stop", "suspend", "delete", "move", "rm"}},
      {"snapshots", other, {"snapshot"}, {"move", "copy"}},
      {"ops", other, {"operations"}},
      {"connections", other, {"conns"}, {"ls", "close"}},
      {"storage"},
      {"users", other, {"user"}, {"ls", "disable", "enable", "set-quota", "set-pool"}}};
  // Rows copy the lists above, so those must be initialised first. A row with subcommands leaves
  // its own kind at other, because completion then reads the kind from the subcommand instead.
  // Rows sharing a handler, such as start and stop, differ only by the word passed to it.
  static const std::vector<command> table = {
      {"help", {"-h", "--help"}, cmdHelp},
      {"version", {}, cmdVersion},
      {"login", {}, cmdLogin},
      {"logout", {}, cmdLogout},
      {"whoami", {}, cmdWhoami},
      {"keys", {"key"}, cmdKeys, other, keys},
      {"templates", {}, cmdTemplates},
      {"ls", {"list"}, cmdList},
      {"get", {}, cmdGet, sandbox},
      {"create", {}, cmdCreate},
      {"start", {}, cmdLifecycle, sandbox},
      {"stop", {}, cmdLifecycle, sandbox},
      {"suspend", {"pause"}, cmdLifecycle, sandbox},
      {"resume", {}, cmdLifecycle, sandbox},
      {"rm", {}, cmdLifecycle, sandbox},
      {"timeout", {}, cmdTimeout, sandbox},
      {"auto-suspend", {}, cmdAutoSuspend, sandbox},
      {"wake", {}, cmdWake, sandbox},
      // The deprecated words name themselves in their warning, so each is a word of its own.
      {"snapshot", {"snapshots"}, cmdSnapshot, other, snapshots},
      {"image", {}, cmdSnapshot, other, snapshots},
      {"images", {}, cmdSnapshot, other, snapshots},
      {"resize", {}, cmdResize, sandbox},
      {"usage", {}, cmdUsage},
      {"ssh", {}, cmdSSH, sandbox},
      {"ssh-cert", {}, cmdSSHCert, sandbox},
      {"ssh-config", {}, cmdSSHConfig, sandbox},
      {"ssh-token", {}, cmdSSHToken, sandbox},
      {"mosh", {}, cmdMosh, sandbox},
      {"exec", {}, cmdExec, sandbox},
      {"port", {"ports"}, cmdPort, other, ports},
      {"vesk", {}, cmdVesk, other, vesk},
      {"files", {}, cmdFiles, sandbox},
      {"vault", {}, cmdVault, other, vault},
      {"admin", {}, cmdAdmin, other, admin},
      {"feedback", {}, cmdFeedback},
  };
  return table;
}

// The match is exact and case-sensitive, and the first row in table order wins, so a word or alias
// repeated further down would never be reached. "pause" yields the "suspend" row. The pointer
// stays valid because the table is static and const.
const command* findCommand(std::string_view word) {
  for (const command& c : commands()) {
    if (c.word == word || std::ranges::find(c.aliases, word) != c.aliases.end()) return &c;
  }
  return nullptr;
}

}  // namespace skelvane
