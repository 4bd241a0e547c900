// Any bytes as the stored credentials file, read the way every command reads it. A file that
// does not read fails with its path in front of the reason; one that reads saves and loads
// back to the same record, and the server it names normalises to a URL.
#include <cstdint>
#include <string_view>

#include "cmd/skelvane/core/creds.h"
#include "cmd/skelvane/core/session.h"
#include "fuzz/fuzz_support.h"

namespace {

bool sameTime(const sv::Time& a, const sv::Time& b) {
  return a.sec == b.sec && a.nsec == b.nsec && a.offset == b.offset;
}

bool same(const skelvane::Credentials& a, const skelvane::Credentials& b) {
  return a.Server == b.Server && a.AccessToken == b.AccessToken &&
         a.RefreshToken == b.RefreshToken && sameTime(a.AccessExpiresAt, b.AccessExpiresAt) &&
         sameTime(a.RefreshExpiresAt, b.RefreshExpiresAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDir state;
  const skelvane::credStore store(state.path());
  state.write("credentials.json", fuzz::text(data, size));

  auto loaded = store.Load();
  if (!loaded) {
    const std::string msg = loaded.error().message();
    fuzz::require(msg.starts_with(store.path() + ": "), "a bad file is named in its error", msg);
    return 0;
  }
  fuzz::require(loaded->has_value(), "a file that exists is never read as missing");
  const skelvane::Credentials& c = **loaded;
  const std::string server = skelvane::normalizeServer(c.Server);
  fuzz::require(server.find("://") != std::string::npos, "a stored server becomes a URL", server);

  if (!fuzz::written(c)) return 0;  // a time RFC 3339 cannot write: Save refuses it
  fuzz::require(!store.Save(c), "what was read can be saved");
  auto again = store.Load();
  fuzz::require(again && again->has_value() && same(**again, c), "saved credentials load back");
  return 0;
}
