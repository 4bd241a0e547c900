// Any bytes as the account-side answers of the service: sign-in tokens, the device-code start,
// who is signed in, API keys and invites. Decoding must never crash, a decoded record must
// write out as text that reads back and writes the same again, and tokens the program keeps
// must survive the trip through the credentials record.
#include <cstdint>
#include <string_view>

#include "cmd/skelvane/core/creds.h"
#include "fuzz/fuzz_support.h"
#include "pkg/skelvaneapi/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);

  auto doc = sv::json::parse(text);
  if (!doc) return 0;
  skelvaneapi::Tokens t;
  if (fuzz::stableRecord(*doc, &t)) {
    skelvane::Credentials c;
    c.Server = "https://api.example.test";
    c.setTokens(t);
    auto stored = fuzz::written(c);
    if (stored) {
      skelvane::Credentials back;
      fuzz::require(!sv::json::decodeText(*stored, back), "stored tokens read back", *stored);
      fuzz::require(back.AccessToken == t.AccessToken && back.RefreshToken == t.RefreshToken,
                    "stored tokens read back unchanged", *stored);
      fuzz::require(back.AccessExpiresAt.sec == t.AccessExpiresAt.sec &&
                        back.AccessExpiresAt.nsec == t.AccessExpiresAt.nsec &&
                        back.RefreshExpiresAt.sec == t.RefreshExpiresAt.sec &&
                        back.RefreshExpiresAt.nsec == t.RefreshExpiresAt.nsec,
                    "stored expiry times read back unchanged", *stored);
    }
  }
  fuzz::stableRecord<skelvaneapi::DeviceStart>(*doc);
  fuzz::stableRecord<skelvaneapi::Me>(*doc);
  fuzz::stableRecord<skelvaneapi::APIKey>(*doc);
  fuzz::stableRecord<skelvaneapi::CreatedAPIKey>(*doc);
  fuzz::stableRecord<skelvaneapi::APIKeyList>(*doc);
  fuzz::stableRecord<skelvaneapi::Activation>(*doc);
  fuzz::stableRecord<skelvaneapi::Invite>(*doc);
  fuzz::stableRecord<skelvaneapi::InviteList>(*doc);
  fuzz::stableRecord<skelvaneapi::CreatedInvites>(*doc);
  return 0;
}
