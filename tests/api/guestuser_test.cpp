/*
 * Checks the rules for guest user names through two functions. ValidateGuestUser is judged by the
 * exact message of the error it returns, and NormalizeGuestUser by the name it derives from a
 * local account together with a flag that says whether one could be derived.
 */
#include "pkg/skelvaneapi/guestuser.h"

#include <gtest/gtest.h>

#include <string>

namespace skelvaneapi {
namespace {

// Tail shared by the messages for malformed names; the quoted name comes before it.
const char kWant[] =
    ": want 1-32 characters of a-z, 0-9, '_' and '-', starting with a letter or '_'";

TEST(ValidateGuestUser, Messages) {
  struct Case {
    std::string name, want;  // want empty: accepted
  };
  // Lengths 32 and 33 sit on either side of the limit. "rooted" and "systemd" pass because
  // reserved names match whole, while the reserved prefix is "systemd-" with its hyphen, which is
  // refused even with nothing after it.
  const Case cases[] = {
      {"alice", ""},
      {"_svc", ""},
      {"a", ""},
      {"dev-1_x", ""},
      {std::string(32, 'a'), ""},
      {"systemd", ""},
      {"rooted", ""},
      {"", "guestUser is empty"},
      {std::string(33, 'a'), "guestUser \"" + std::string(33, 'a') + "\"" + kWant},
      {"Bob", std::string("guestUser \"Bob\"") + kWant},
      {"1st", std::string("guestUser \"1st\"") + kWant},
      {"-x", std::string("guestUser \"-x\"") + kWant},
      {"a.b", std::string("guestUser \"a.b\"") + kWant},
      {"jane doe", std::string("guestUser \"jane doe\"") + kWant},
      {"caf\xc3\xa9", std::string("guestUser \"caf\xc3\xa9\"") + kWant},
      {"root", "guestUser \"root\" is reserved"},
      {"www-data", "guestUser \"www-data\" is reserved"},
      {"_apt", "guestUser \"_apt\" is reserved"},
      {"kvm", "guestUser \"kvm\" is reserved"},
      {"skelvane", "guestUser \"skelvane\" is reserved"},
      {"systemd-x", "guestUser \"systemd-x\" is reserved"},
      {"systemd-", "guestUser \"systemd-\" is reserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted name yields an error value whose message is empty, so one comparison covers both
    // outcomes.
    EXPECT_EQ(ValidateGuestUser(c.name).message(), c.want);
  }
}

TEST(ValidateGuestUser, EveryReservedName) {
  const char* names[] = {
      "root",   "daemon",   "bin",      "sys",     "sync",     "games",      "man",    "lp",
      "mail",   "news",     "uucp",     "proxy",   "www-data", "backup",     "list",   "irc",
      "_gnats", "gnats",    "nobody",   "nogroup", "_apt",     "messagebus", "sshd",   "polkitd",
      "tss",    "sudo",     "adm",      "staff",   "users",    "tty",        "disk",   "shadow",
      "utmp",   "operator", "dialout",  "audio",   "video",    "plugdev",    "netdev", "input",
      "render", "kvm",      "skelvane",
  };
  // Guards the list itself: a name dropped from it by accident fails here instead of silently
  // going unchecked.
  EXPECT_EQ(std::size(names), 43u);
  for (const char* n : names) {
    EXPECT_EQ(ValidateGuestUser(n).message(), "guestUser \"" + std::string(n) + "\" is reserved")
        << n;
  }
}

TEST(NormalizeGuestUser, LocalAccounts) {
  struct Case {
    std::string local, want;  // want empty: cannot be made valid
  };
  // The domain is cut at the last backslash before the "@" part is cut: "user@realm\x" gives "x",
  // not "user". Each inner space becomes one "_", so two spaces give two. A dot is not replaced,
  // which is why "Jane.Doe" ends up with no valid name.
  const Case cases[] = {
      {"alice", "alice"},
      {"CORP\\Jane Doe", "jane_doe"},
      {"  CORP\\sub\\Bob  ", "bob"},
      {"Jane.Doe@example.com", ""},
      {"JDoe@example.com", "jdoe"},
      {"bob@corp@example", ""},  // only the last "@" ends the name
      {"DOM\\user@realm", "user"},
      {"user@realm\\x", "x"},
      {" Mary  Ann ", "mary__ann"},
      {"\tbob \n", "bob"},
      {"1st.user", ""},
      {"root", ""},
      {"ROOT", ""},
      {"systemd-foo", ""},
      {"", ""},
      {"   ", ""},
      {"CORP\\", ""},
      {"@host", ""},
      {std::string(33, 'x'), ""},
      {"J\xc3\xb6rg", ""},
      // Capitals whose lower case is ASCII.
      {"\xc4\xb0van", "ivan"},
      {"\xe2\x84\xaaim", "kim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    auto [user, ok] = NormalizeGuestUser(c.local);
    EXPECT_EQ(user, c.want);
    // The flag must agree with the name: false exactly when the name is empty.
    EXPECT_EQ(ok, !c.want.empty());
  }
}

}  // namespace
}  // namespace skelvaneapi
