// Reaching sandboxes: connection info, user certificates for the caller's own key, and SSH
// tokens, all served by the devserver's sshd (see ssh_access.h).
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "devserver/access/handlers.h"
#include "devserver/access/ssh/records.h"
#include "devserver/access/ssh/ssh_access.h"
#include "devserver/access/ssh/tokens.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"

namespace devserver {
namespace {

// One hour unless asked otherwise, one day at most.
constexpr int64_t kDefaultCertSeconds = 3600, kMaxCertSeconds = 86400;
// Seven days unless asked otherwise, thirty days (2592000 seconds) at most.
constexpr int64_t kDefaultTokenSeconds = 7 * 86400, kMaxTokenSeconds = 30 * 86400;

// Rounds down, so a certificate that starts at this second is valid at once: 12.9 becomes 12, not
// 13.
int64_t unixSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The lifetime a request asks for: its default for 0; the 400 when it is out of range.
Outcome<int64_t> lifetime(int64_t asked, int64_t byDefault, int64_t max, const char* what) {
  // Callers turn a missing ttlSeconds into 0, so leaving it out and sending 0 both mean the
  // default. For a connection, 0 gives 3600, 86400 passes, and 86401 or -1 is refused.
  if (asked == 0) return byDefault;
  if (asked >= 1 && asked <= max) return asked;
  return refuse(statusError(400, fmt::format("invalid {} request: ttlSeconds {} is out of range: "
                                             "want 0 (the default, {}) or 1 to {}",
                                             what, asked, byDefault, max)));
}

// Fills in what differs from one login to the next; SshAccess::signUserCertificate sets the type,
// extensions and source restriction. The times are Unix seconds.
CertRequest userCert(const Ed25519Public& key, uint64_t serial, std::string keyId,
                     std::vector<std::string> principals, int64_t from, int64_t until) {
  CertRequest req;
  req.key = key;
  req.serial = serial;
  req.keyId = std::move(keyId);
  req.principals = std::move(principals);
  req.validAfter = static_cast<uint64_t>(from);
  req.validBefore = static_cast<uint64_t>(until);
  return req;
}

SshTokenInfoRecord tokenInfo(const SshToken& t) {
  return {t.id, t.name, t.createdAt, t.expiresAt, t.revokedAt};
}

// Revokes t at now, once; its files go at once, and its sessions end as sshd stops letting
// its principal in.
bool revoke(Server& s, SshToken& t, TimePoint now) {
  // Keeps the first revocation time, and the false lets revokeSshTokens count only the tokens it
  // ended itself.
  if (t.revokedAt) return false;
  t.revokedAt = sv::fromSystemClock(now);
  std::error_code ec;
  // A failed removal does not undo the revocation, which rests on revokedAt: SshAccess::sync
  // leaves out the principal of a token that has it set.
  std::filesystem::remove_all(s.access().tokenDir(t.secret), ec);
  return true;
}

// Signs a short-lived certificate for the caller's own key. Input is checked first, then the
// sandbox, then its files are prepared; the grant enters the state only after signing has worked,
// so a failed request leaves no access behind.
Reply connectSandbox(Call& c, State& st) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  sv::Error err;
  auto publicKey = keepFirstError(optionalText(*body, "publicKey"), err).value_or("");
  auto ttl = keepFirstError(optionalInt(*body, "ttlSeconds"), err).value_or(0);
  if (!err && publicKey.empty()) err = sv::Error::make("publicKey is required");
  // Carries an earlier error along in place of a key, so that one test covers both a bad body and
  // a bad key, and parsing runs only on a body that passed.
  sv::Result<Ed25519Public> key =
      err ? sv::Result<Ed25519Public>(err) : parseEd25519PublicKey(publicKey);
  if (!key) return statusError(400, "invalid connection request: " + key.error().message());
  auto seconds = lifetime(ttl, kDefaultCertSeconds, kMaxCertSeconds, "connection");
  if (!seconds) return seconds.error();
  const Principal& p = c.caller();
  // Connecting needs a running sandbox, while issuing a token below does not.
  auto found = runningSandbox(st, p.userId, c.req, "connecting");
  if (!found) return found.error();
  const MachineRecord* m = *found;
  SshAccess& access = c.server.access();
  // The home must exist before the login: the command sshd runs for this principal starts with a
  // cd into it and exits if that fails.
  if (auto e = access.prepareSandbox(*m, st.files))
    return statusError(500, "cannot prepare the sandbox's files: " + e.message());
  ConnectionRecord r;
  r.id = newBase32Id("conn_", 16);
  int64_t from = unixSeconds(c.server.clock().now());
  // The serial is raised before signing, so a failure skips a number instead of using it twice.
  // The grant's ID comes last in the key ID, because sessions.cpp reads what follows the last
  // colon. Of the two principals, the sandbox's is the one sync puts in sshd's principals file.
  auto cert = access.signUserCertificate(
      userCert(*key, ++st.access.serial, fmt::format("{}:{}:{}", p.login, m->id, r.id),
               {access.loginUser(), SshAccess::sandboxPrincipal(m->id)}, from, from + *seconds));
  if (!cert) return statusError(500, "cannot sign the certificate: " + cert.error().message());
  // SshAccess::sync reads this pair and admits the sandbox's principal for as long as the sandbox
  // runs.
  st.access.connected.insert({p.userId, m->id});
  st.access.lastAccess[m->id] = c.server.clock().now();
  r.machineId = m->id;
  r.transport = "ssh";
  r.host = SshAccess::kHost;
  r.port = access.port();
  r.username = access.loginUser();
  r.certificate = *cert;
  // The same sum as the certificate's end: from 1000 with 3600 seconds, both say 4600.
  r.expiresAt = sv::Time::unix(from + *seconds, 0);
  r.hostTrust = access.hostTrust();
  return jsonReply(201, sv::json::encode(r).value());
}

// Unlike connectSandbox, the server makes the key pair itself and leaves key and certificate in
// the token's directory for the returned commands to use. The sandbox may be stopped: sync admits
// the token's principal once it runs.
Reply issueSshToken(Call& c, State& st) {
  auto body = readJsonObject(c.req, EmptyBody::Blank);
  if (!body) return body.error();
  sv::Error err;
  auto name = keepFirstError(optionalText(*body, "name"), err).value_or("");
  auto ttl = keepFirstError(optionalInt(*body, "ttlSeconds"), err).value_or(0);
  if (err) return statusError(400, "invalid SSH token request: " + err.message());
  auto seconds = lifetime(ttl, kDefaultTokenSeconds, kMaxTokenSeconds, "SSH token");
  if (!seconds) return seconds.error();
  const Principal& p = c.caller();
  auto found = findSandbox(st, p.userId, c.req);
  if (!found) return found.error();
  const MachineRecord* m = *found;
  SshAccess& access = c.server.access();
  if (auto e = access.prepareSandbox(*m, st.files))
    return statusError(500, "cannot prepare the sandbox's files: " + e.message());
  auto key = Ed25519Key::generate();
  if (!key) return statusError(500, key.error().message());
  auto now = c.server.clock().now();
  int64_t from = unixSeconds(now);
  // The two IDs have separate uses: id goes into the key ID, the principal and listings, while
  // secret names the directory and is returned to the caller once, below.
  SshToken t{.id = newBase32Id("sst_", 16),
             .secret = newBase32Id("svt_", 32),
             .name = name,
             .userId = p.userId,
             .machineId = m->id,
             .createdAt = sv::fromSystemClock(now),
             .expiresAt = sv::Time::unix(from + *seconds, 0),
             .revokedAt = std::nullopt};
  // The token's own principal is the only one here, so revoking this token leaves other tokens and
  // connections of the sandbox alone.
  auto cert = access.signUserCertificate(
      userCert(key->publicKey(), ++st.access.serial, fmt::format("{}:{}:{}", p.login, m->id, t.id),
               {SshAccess::tokenPrincipal(t.id)}, from, from + *seconds));
  TokenLogin login{access.tokenDir(t.secret), access.loginUser(), SshAccess::kHost, access.port()};
  sv::Error written =
      cert ? writeTokenFiles(login, *key, *cert, access.hostTrust().publicKey) : cert.error();
  // Covers a failed signing as well as a failed write. Removing the directory clears files written
  // halfway; the token is not yet in the state, so nothing else needs undoing.
  if (written) {
    std::error_code ec;
    std::filesystem::remove_all(login.dir, ec);
    return statusError(500, "cannot issue the SSH token: " + written.message());
  }
  SshTokenRecord r{.name = t.name,
                   .id = t.id,
                   .machineId = m->id,
                   .host = login.host,
                   .port = login.port,
                   .token = t.secret,
                   .command = tokenSshCommand(login),
                   .moshCommand = access.moshServer() ? tokenMoshCommand(login) : "",
                   .expiresAt = t.expiresAt,
                   .hostKeyFingerprint = access.hostKeyFingerprint()};
  // Moved last, since the record above copies its fields from t. From here on sync and the listing
  // see the token.
  st.access.tokens.push_back(std::move(t));
  return jsonReply(201, sv::json::encode(r).value());
}

}  // namespace

// Changes nothing and does not need the sandbox to run: no files are prepared and no access is
// granted.
Reply getConnectionInfo(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto m = findSandbox(st, c.caller().userId, c.req);
    if (!m) return m.error();
    SshAccess& a = c.server.access();
    ConnectionInfoRecord info{(*m)->id,      "ssh",         SshAccess::kHost, a.port(),
                              a.loginUser(), a.hostTrust(), a.capabilities()};
    return jsonReply(200, sv::json::encode(info).value());
  });
}

Reply createConnection(Call& c) {
  return c.with([&](State& st) { return connectSandbox(c, st); });
}

Reply createSshToken(Call& c) {
  return c.with([&](State& st) { return issueSshToken(c, st); });
}

// Revoked and expired tokens stay in the list; their times tell them apart.
Reply listSshTokens(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    sv::json::Value list = sv::json::Value::array();
    for (const auto& t : st.access.tokens)
      if (t.userId == userId && t.machineId == (*m)->id)
        list.push_back(sv::json::encode(tokenInfo(t)).value());
    return jsonReply(200, sv::json::Value{{"tokens", std::move(list)}});
  });
}

// Revokes every token the caller has for this sandbox, all with the same time, and answers how
// many were still unrevoked. A second call answers 0.
Reply revokeSshTokens(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    int64_t revoked = 0;
    auto now = c.server.clock().now();
    for (auto& t : st.access.tokens)
      if (t.userId == userId && t.machineId == (*m)->id && revoke(c.server, t, now)) ++revoked;
    return jsonReply(200, sv::json::Value{{"revoked", revoked}});
  });
}

Reply revokeSshToken(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    for (auto& t : st.access.tokens)
      if (t.userId == userId && t.machineId == (*m)->id && t.id == c.req.matches[2]) {
        // The result is ignored: a token revoked before gets the same empty success, so the
        // request can be repeated.
        revoke(c.server, t, c.server.clock().now());
        return noContent();
      }
    return statusError(404, "no such SSH token");
  });
}

}  // namespace devserver
