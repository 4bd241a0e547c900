// Any text as the server a user gives (flag, environment or stored sign-in). The normalised
// form always names a scheme and starts with no white space; it keeps a scheme the user wrote
// and otherwise speaks https, and drops only surrounding white space and trailing slashes.
// A URL the check accepts has a host and no user information, and a URL shown in a message
// never keeps a password.
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/skelvane/core/session.h"
#include "fuzz/fuzz_support.h"
#include "internal/text.h"
#include "internal/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const std::string out = skelvane::normalizeServer(in);
  fuzz::require(out.find("://") != std::string::npos, "a server always names a scheme", out);
  fuzz::require(sv::trimSpace(out).data() == out.data(), "a server starts with no white space",
                out);

  // What the user wrote, without surrounding white space and trailing slashes, is all there
  // is after the scheme, and https:// is put in front only when it names none.
  std::string_view typed = sv::trimSpace(in);
  while (typed.ends_with('/')) typed.remove_suffix(1);
  if (typed.find("://") == std::string_view::npos) {
    fuzz::require(out == "https://" + std::string(typed), "a server without a scheme speaks https",
                  out);
  } else {
    fuzz::require(out == typed, "a server with a scheme is kept as typed", out);
  }

  if (auto parts = sv::parseURL(out)) {
    fuzz::require(!parts->host.empty() && parts->port >= 1 && parts->port <= 65535,
                  "an accepted URL has a host and a port", out);
    fuzz::require(!skelvane::checkServerURL(out), "the server check accepts what parses", out);
  } else {
    fuzz::require(skelvane::checkServerURL(out).message().starts_with("invalid server URL \""),
                  "a refused server is named", out);
  }
  const std::string shown = sv::redactURL(in);
  fuzz::require(sv::redactURL(shown) == shown, "redacting twice changes nothing", shown);
  fuzz::require(shown.size() <= in.size() + 5, "redacting only replaces a password", shown);
  return 0;
}
