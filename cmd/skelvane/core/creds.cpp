/*
 * Keeps the login in a JSON file and hands out access tokens from it, refreshing them when they
 * are about to expire. Token and forceRefresh hold the mutex against other threads, and
 * refreshLocked adds a file lock against other processes. The file is read anew for each request,
 * so tokens saved by another command are picked up.
 */
#include "cmd/skelvane/core/creds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "cmd/skelvane/core/app.h"
#include "cmd/skelvane/core/json_file.h"
#include "cmd/skelvane/core/token_expiry.h"
#include "internal/json.h"
#include "internal/record.h"
#include "internal/syserror.h"
#include "internal/url.h"

namespace skelvane {
namespace {

// An access token that expires sooner than this is treated as expired.
constexpr std::chrono::seconds kRefreshMargin{30};

sv::Time plus(const sv::Time& t, std::chrono::seconds d) {
  return sv::Time::unix(t.sec + d.count(), t.nsec, t.offset);
}

}  // namespace

sv::Result<std::optional<Credentials>> credStore::Load() const {
  return readJSONFile<Credentials>(path(), {.ownerOnly = true});
}

sv::Error credStore::Save(const Credentials& c) const {
  return writeJSONFile(path(), c);
}

sv::Error credStore::Delete() const {
  // A file that is already gone counts as deleted.
  if (unlink(path().c_str()) != 0 && errno != ENOENT) return sv::sysError("remove", path(), errno);
  return {};
}

bool accessExpiresSoon(const sv::Time& expiry, const sv::Time& now) {
  // With 12:00:00 as now, an expiry of 12:00:29 is too soon and one of 12:00:30 is not. A zero
  // expiry never counts as soon.
  return !expiry.isZero() && plus(now, kRefreshMargin) > expiry;
}

bool tokenSource::expiresSoon(const sv::Time& expiry, const sv::Time& now) const {
  return accessExpiresSoon(expiry, now);
}

sv::Result<Credentials> tokenSource::load() const {
  auto c = store_.Load();
  if (!c) return c.error();
  if (!c->has_value() || (*c)->AccessToken.empty()) {
    return sv::Error::make("not logged in; run `skelvane login`");
  }
  // Keeps a token issued by one server from being sent to another.
  if (normalizeServer((*c)->Server) != server_) {
    return sv::Error::make("logged in to " + sv::redactURL((*c)->Server) + ", not " +
                           sv::redactURL(server_) + "; run `skelvane login --server " +
                           sv::redactURL(server_) + "`");
  }
  return std::move(**c);
}

sv::Result<std::string> tokenSource::Token(const sv::Context& ctx) {
  std::lock_guard<std::mutex> l(mu_);
  auto c = load();
  if (!c) return c.error();
  if (expiresSoon(c->AccessExpiresAt, now_())) {
    auto tok = refreshLocked(ctx, c->AccessToken);
    if (tok) last_ = *tok;
    return tok;
  }
  last_ = c->AccessToken;
  return last_;
}

sv::Result<std::string> tokenSource::forceRefresh(const sv::Context& ctx) {
  std::lock_guard<std::mutex> l(mu_);
  // last_ is the token handed out most recently. If the file holds a different one that is not
  // about to expire, that one is returned without a request.
  auto tok = refreshLocked(ctx, last_);
  if (tok) last_ = *tok;
  return tok;
}

// The caller must hold mu_. stale is the token the caller no longer wants.
sv::Result<std::string> tokenSource::refreshLocked(const sv::Context& ctx,
                                                   const std::string& stale) {
  auto lock = sv::lockFile(store_.lockPath(), {ctx, lockNotice_});
  if (!lock) return lock.error();
  // Read again under the lock, since the file may have changed during the wait; the clock is read
  // afterwards for the same reason.
  auto c = load();
  if (!c) return c.error();
  sv::Time now = now_();
  // Another process refreshed while this one waited for the lock: use its token.
  if (c->AccessToken != stale && !expiresSoon(c->AccessExpiresAt, now)) return c->AccessToken;
  // A zero refresh expiry means no known limit, so the refresh is tried.
  if (c->RefreshToken.empty() || (!c->RefreshExpiresAt.isZero() && now > c->RefreshExpiresAt)) {
    return sv::Error::make("session expired; run `skelvane login`");
  }
  auto tokens = raw_.Refresh(ctx, c->RefreshToken);
  if (!tokens) {
    sv::Error e = tokens.error();
    auto api = e.as<skelvaneapi::APIError>();
    // Only these two statuses mean a new login is needed; other failures keep their cause, and the
    // stored credentials stay as they are.
    if (api && (api->Status == 400 || api->Status == 401)) {
      return sv::Error::make("session expired (" + api->Code() + "); run `skelvane login`");
    }
    return sv::Error::wrap("refresh access token", e);
  }
  c->setTokens(*tokens);
  // Saved before the file lock is released, so the next process to get it finds the new tokens. If
  // saving fails, the new access token is not returned.
  if (sv::Error e = store_.Save(*c)) return sv::Error::wrap("save rotated tokens", e);
  return c->AccessToken;
}

}  // namespace skelvane
