/*
 * Works out which Linux user a new sandbox should ask for and words the note about the user it
 * got. guestUserFor takes the --user value if there is one, else the local account name after
 * normalizing. Its two results, requested and local, are the inputs guestUserNote later compares
 * with the machine's real user.
 */
#include "cmd/skelvane/sandbox/guest_user.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "cmd/skelvane/core/app.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "internal/quote.h"
#include "pkg/skelvaneapi/guestuser.h"

namespace skelvane {
namespace {

// The effective user's account name, or empty when the system does not know it.
std::string systemUsername() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry yields 0 with found null, so both are checked.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name) {
    return "";
  }
  // pw_name points into buf; the returned string is a copy made before buf goes away.
  return pw.pw_name;
}

}  // namespace

std::string localUsername(app& a) {
  // When localUser is set its answer is final, even an empty one.
  if (a.localUser) return a.localUser();
  if (std::string name = systemUsername(); !name.empty()) return name;
  if (std::string name = a.getenv("USER"); !name.empty()) return name;
  return a.getenv("USERNAME");
}

sv::Result<GuestUserChoice> guestUserFor(app& a, const std::string& flag) {
  if (!flag.empty()) {
    if (sv::Error e = skelvaneapi::ValidateGuestUser(flag)) {
      return usagef("create: --user: {}", e.message());
    }
    return GuestUserChoice{flag, ""};
  }
  std::string local = localUsername(a);
  // Braced initializers run left to right, so local is read before it is moved from.
  return GuestUserChoice{skelvaneapi::NormalizeGuestUser(local).first, std::move(local)};
}

std::string guestUserNote(const std::string& requested, const std::string& local,
                          const skelvaneapi::Machine& m) {
  const std::string& user = m.GuestUser;
  if (user.empty() || user == "dev") return "";
  std::string note = "user " + user;
  if (!local.empty() && local != user) {
    // An empty request with a local name means normalizing left nothing to ask for.
    if (requested.empty()) {
      note += fmt::format(" (your username {} cannot be a Linux user name)", sv::quote(local));
    } else if (requested == user) {
      note += fmt::format(", from your username {}", sv::quote(local));
    } else {
      note += fmt::format(", not {} (the sandbox could not use that name)", requested);
    }
  }
  return note + fmt::format(" (ssh {}@{} over your own network; skelvane ssh {} as usual)", user,
                            m.Name, m.Name);
}

}  // namespace skelvane
