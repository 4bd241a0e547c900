#include <algorithm>
#include <string_view>

#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/ssh/ssh.h"

namespace skelvane {
namespace {

bool safeInShell(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shellQuote(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), safeInShell)) {
    return std::string(word);
  }
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

sv::Result<std::string> findMosh(app& a) {
  if (!a.moshBinary.empty()) return a.moshBinary;
  if (auto path = lookPath(a, "mosh")) return *path;
  return sv::Error::make(
      "mosh not found; install it (macOS: brew install mosh; Debian/Ubuntu: sudo apt install "
      "mosh)");
}

std::vector<std::string> buildMoshArgs(const std::string& moshPath, const std::string& sshPath,
                                       const sshPaths& p, const certMeta& m,
                                       const std::vector<std::string>& extra) {
  // mosh splits this text into words as a shell would; only our own words go into it, each
  // quoted, so the service's words cannot become options of ssh or commands.
  std::string sshCommand;
  for (const std::string& word : sshOptionWords(sshPath, p, m)) {
    if (!sshCommand.empty()) sshCommand += ' ';
    sshCommand += shellQuote(word);
  }
  std::vector<std::string> argv = {moshPath, "--ssh=" + sshCommand, m.Username + "@" + m.Host};
  if (!extra.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), extra.begin(), extra.end());
  }
  return argv;
}

sv::Error cmdMosh(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("mosh");
  if (sv::Error e = parseFlags(fs, args)) return e;
  auto target = sshTarget(fs.args());
  if (!target) return target.error();
  // Both programs are found before anything is asked of the service.
  auto mosh = findMosh(a);
  if (!mosh) return mosh.error();
  auto ssh = findSSH(a);
  if (!ssh) return sv::Error::wrap("ssh not found", ssh.error());
  auto m = resolve(a, ctx, target->ref);
  if (!m) return m.error();
  if (sv::Error e = requireRunning(*m, target->ref)) return e;
  auto cert = ensureCert(a, ctx, m->ID, m->AutoSuspendedAt.has_value(), 0);
  if (!cert) return cert.error();
  return handOver(a, *mosh, buildMoshArgs(*mosh, *ssh, sshPathsOf(a), *cert, target->extra));
}

}  // namespace skelvane
