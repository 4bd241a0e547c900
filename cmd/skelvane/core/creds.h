// The stored sign-in and the token source that keeps its access token fresh across processes.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/context.h"
#include "internal/error.h"
#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvane {

// The content of credentials.json: the server, then the fields of the tokens at the top level.
struct Credentials {
  std::string Server;
  std::string AccessToken;
  sv::Time AccessExpiresAt;
  std::string RefreshToken;
  sv::Time RefreshExpiresAt;

  void setTokens(const skelvaneapi::Tokens& t) {
    AccessToken = t.AccessToken;
    AccessExpiresAt = t.AccessExpiresAt;
    RefreshToken = t.RefreshToken;
    RefreshExpiresAt = t.RefreshExpiresAt;
  }
};

class credStore {
 public:
  explicit credStore(std::string dir) : dir(std::move(dir)) {}
  std::string path() const { return dir + "/credentials.json"; }
  std::string lockPath() const { return dir + "/.lock"; }

  // The stored credentials, or none when there is no file.
  sv::Result<std::optional<Credentials>> Load() const;
  sv::Error Save(const Credentials& c) const;
  // Removes the file; a missing file is success.
  sv::Error Delete() const;

  std::string dir;
};

// Hands out access tokens, refreshing them shortly before they expire or after a refusal.
// Of several processes that need a refresh at once, only one calls the service.
class tokenSource : public skelvaneapi::TokenSource {
 public:
  // lockNotice: told when a refresh waits for the state directory's lock (Ctrl-C ends it).
  tokenSource(credStore store, std::string server, skelvaneapi::Client raw,
              std::function<sv::Time()> now, std::function<void(const std::string&)> lockNotice)
      : store_(std::move(store)),
        server_(std::move(server)),
        raw_(std::move(raw)),
        now_(std::move(now)),
        lockNotice_(std::move(lockNotice)) {}

  sv::Result<std::string> Token(const sv::Context& ctx) override;
  // A new access token after the service refused the last one handed out.
  sv::Result<std::string> forceRefresh(const sv::Context& ctx);

 private:
  sv::Result<Credentials> load() const;
  sv::Result<std::string> refreshLocked(const sv::Context& ctx, const std::string& stale);
  bool expiresSoon(const sv::Time& expiry, const sv::Time& now) const;

  credStore store_;
  std::string server_;
  skelvaneapi::Client raw_;
  std::function<sv::Time()> now_;
  std::function<void(const std::string&)> lockNotice_;
  std::mutex mu_;
  std::string last_;
};

}  // namespace skelvane

template <>
struct sv::json::Fields<skelvane::Credentials> {
  using T = skelvane::Credentials;
  static constexpr auto list = std::make_tuple(
      field("server", &T::Server), field("accessToken", &T::AccessToken),
      field("accessExpiresAt", &T::AccessExpiresAt), field("refreshToken", &T::RefreshToken),
      field("refreshExpiresAt", &T::RefreshExpiresAt));
};
