#include "pkg/skelvaneapi/guestuser.h"

#include <fmt/format.h>

#include <set>

#include "internal/quote.h"
#include "internal/text.h"
#include "internal/utf8.h"

namespace skelvaneapi {
namespace {

// Accounts and groups of the guest image that a sandbox user must not take over.
bool reserved(std::string_view name) {
  static const std::set<std::string_view> names = {
      "root",   "daemon",   "bin",      "sys",     "sync",     "games",      "man",    "lp",
      "mail",   "news",     "uucp",     "proxy",   "www-data", "backup",     "list",   "irc",
      "_gnats", "gnats",    "nobody",   "nogroup", "_apt",     "messagebus", "sshd",   "polkitd",
      "tss",    "sudo",     "adm",      "staff",   "users",    "tty",        "disk",   "shadow",
      "utmp",   "operator", "dialout",  "audio",   "video",    "plugdev",    "netdev", "input",
      "render", "kvm",      "skelvane",
  };
  return names.contains(name) || name.starts_with("systemd-");
}

bool wellFormed(std::string_view name) {
  if (name.empty() || name.size() > kMaxGuestUserLen) return false;
  const char first = name.front();
  if (!((first >= 'a' && first <= 'z') || first == '_')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// Lower-cased rune by rune. Only ASCII can pass validation, so besides A-Z only the two
// capitals whose lower case is ASCII (dotted I and the Kelvin sign) need mapping; every other
// rune is kept as it is and refused later.
std::string lowerForUser(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const sv::DecodedRune d = sv::decodeRune(s);
    if (d.rune >= 'A' && d.rune <= 'Z') {
      out += static_cast<char>(d.rune - 'A' + 'a');
    } else if (d.rune == 0x130) {
      out += 'i';
    } else if (d.rune == 0x212A) {
      out += 'k';
    } else {
      out += s.substr(0, d.width);
    }
    s.remove_prefix(d.width);
  }
  return out;
}

}  // namespace

sv::Error ValidateGuestUser(std::string_view name) {
  if (name.empty()) return sv::Error::make("guestUser is empty");
  if (!wellFormed(name)) {
    return sv::Error::make(fmt::format(
        "guestUser {}: want 1-{} characters of a-z, 0-9, '_' and '-', starting with a letter or "
        "'_'",
        sv::quote(name), kMaxGuestUserLen));
  }
  if (reserved(name))
    return sv::Error::make(fmt::format("guestUser {} is reserved", sv::quote(name)));
  return {};
}

std::pair<std::string, bool> NormalizeGuestUser(std::string_view name) {
  name = sv::trimSpace(name);
  if (size_t i = name.rfind('\\'); i != std::string_view::npos) name.remove_prefix(i + 1);
  if (size_t i = name.rfind('@'); i != std::string_view::npos) name = name.substr(0, i);
  std::string user = lowerForUser(sv::trimSpace(name));
  for (char& c : user) {
    if (c == ' ') c = '_';
  }
  if (ValidateGuestUser(user)) return {"", false};
  return {user, true};
}

}  // namespace skelvaneapi
