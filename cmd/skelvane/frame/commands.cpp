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
namespace {

// A family joins this table when it lands.
const std::vector<command>& commands() {
  static const std::vector<command> table = {
      {"help", {"-h", "--help"}, cmdHelp},
      {"version", {}, cmdVersion},
      {"login", {}, cmdLogin},
      {"logout", {}, cmdLogout},
      {"whoami", {}, cmdWhoami},
      {"keys", {"key"}, cmdKeys},
      {"templates", {}, cmdTemplates},
      {"ls", {"list"}, cmdList},
      {"get", {}, cmdGet},
      {"create", {}, cmdCreate},
      {"start", {}, cmdLifecycle},
      {"stop", {}, cmdLifecycle},
      {"suspend", {"pause"}, cmdLifecycle},
      {"resume", {}, cmdLifecycle},
      {"rm", {}, cmdLifecycle},
      {"timeout", {}, cmdTimeout},
      {"auto-suspend", {}, cmdAutoSuspend},
      {"wake", {}, cmdWake},
      // The deprecated words name themselves in their warning, so each is a word of its own.
      {"snapshot", {"snapshots"}, cmdSnapshot},
      {"image", {}, cmdSnapshot},
      {"images", {}, cmdSnapshot},
      {"resize", {}, cmdResize},
      {"usage", {}, cmdUsage},
      {"ssh", {}, cmdSSH},
      {"ssh-cert", {}, cmdSSHCert},
      {"ssh-config", {}, cmdSSHConfig},
      {"ssh-token", {}, cmdSSHToken},
      {"mosh", {}, cmdMosh},
      {"exec", {}, cmdExec},
      {"port", {"ports"}, cmdPort},
      {"vesk", {}, cmdVesk},
      {"files", {}, cmdFiles},
      {"vault", {}, cmdVault},
      {"admin", {}, cmdAdmin},
      {"feedback", {}, cmdFeedback},
  };
  return table;
}

}  // namespace

const command* findCommand(std::string_view word) {
  for (const command& c : commands()) {
    if (c.word == word || std::ranges::find(c.aliases, word) != c.aliases.end()) return &c;
  }
  return nullptr;
}

}  // namespace skelvane
