// Reaching sandboxes: connection info, user certificates for the caller's own key, and SSH
// tokens, all served by the devserver's sshd (see ssh_access.h).
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "devserver/access/ssh/records.h"
#include "devserver/access/ssh/ssh_access.h"
#include "devserver/access/ssh/tokens.h"
#include "devserver/accounts/auth.h"
#include "devserver/core/ids.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/keyed.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"

namespace devserver {
namespace {

constexpr int64_t kDefaultCertSeconds = 3600, kMaxCertSeconds = 86400;
constexpr int64_t kDefaultTokenSeconds = 7 * 86400, kMaxTokenSeconds = 30 * 86400;

int64_t unixSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The lifetime a request asks for: its default for 0; nothing (after answering 400) when
// it is out of range.
std::optional<int64_t> lifetime(int64_t asked, int64_t byDefault, int64_t max, const char* what,
                                httplib::Response& res) {
  if (asked == 0) return byDefault;
  if (asked >= 1 && asked <= max) return asked;
  writeStatusError(res, 400,
                   fmt::format("invalid {} request: ttlSeconds {} is out of range: want 0 (the "
                               "default, {}) or 1 to {}",
                               what, asked, byDefault, max));
  return std::nullopt;
}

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
  if (t.revokedAt) return false;
  t.revokedAt = sv::fromSystemClock(now);
  std::error_code ec;
  std::filesystem::remove_all(s.access().tokenDir(t.secret), ec);
  return true;
}

void createConnection(Server& s, State& st, const Principal& p, const httplib::Request& req,
                      httplib::Response& res) {
  auto body = readJsonObject(req, res);
  if (!body) return;
  sv::Error err;
  auto publicKey = keepFirstError(optionalText(*body, "publicKey"), err).value_or("");
  auto ttl = keepFirstError(optionalInt(*body, "ttlSeconds"), err).value_or(0);
  if (!err && publicKey.empty()) err = sv::Error::make("publicKey is required");
  sv::Result<Ed25519Public> key =
      err ? sv::Result<Ed25519Public>(err) : parseEd25519PublicKey(publicKey);
  if (!key) {
    writeStatusError(res, 400, "invalid connection request: " + key.error().message());
    return;
  }
  auto seconds = lifetime(ttl, kDefaultCertSeconds, kMaxCertSeconds, "connection", res);
  if (!seconds) return;
  const MachineRecord* m = runningSandbox(st, p.userId, req, res, "connecting");
  if (!m) return;
  SshAccess& access = s.access();
  if (auto e = access.prepareSandbox(*m, st.files)) {
    writeStatusError(res, 500, "cannot prepare the sandbox's files: " + e.message());
    return;
  }
  ConnectionRecord c;
  c.id = newBase32Id("conn_", 16);
  int64_t from = unixSeconds(s.clock().now());
  auto cert = access.signUserCertificate(
      userCert(*key, ++st.access.serial, fmt::format("{}:{}:{}", p.login, m->id, c.id),
               {access.loginUser(), SshAccess::sandboxPrincipal(m->id)}, from, from + *seconds));
  if (!cert) {
    writeStatusError(res, 500, "cannot sign the certificate: " + cert.error().message());
    return;
  }
  st.access.connected.insert({p.userId, m->id});
  st.access.lastAccess[m->id] = s.clock().now();
  c.machineId = m->id;
  c.transport = "ssh";
  c.host = SshAccess::kHost;
  c.port = access.port();
  c.username = access.loginUser();
  c.certificate = *cert;
  c.expiresAt = sv::Time::unix(from + *seconds, 0);
  c.hostTrust = access.hostTrust();
  writeJson(res, 201, sv::json::encode(c).value());
}

void createToken(Server& s, State& st, const Principal& p, const httplib::Request& req,
                 httplib::Response& res) {
  auto body = readJsonObject(req, res, EmptyBody::Blank);
  if (!body) return;
  sv::Error err;
  auto name = keepFirstError(optionalText(*body, "name"), err).value_or("");
  auto ttl = keepFirstError(optionalInt(*body, "ttlSeconds"), err).value_or(0);
  if (err) {
    writeStatusError(res, 400, "invalid SSH token request: " + err.message());
    return;
  }
  auto seconds = lifetime(ttl, kDefaultTokenSeconds, kMaxTokenSeconds, "SSH token", res);
  if (!seconds) return;
  const MachineRecord* m = findSandbox(st, p.userId, req, res);
  if (!m) return;
  SshAccess& access = s.access();
  if (auto e = access.prepareSandbox(*m, st.files)) {
    writeStatusError(res, 500, "cannot prepare the sandbox's files: " + e.message());
    return;
  }
  auto key = Ed25519Key::generate();
  if (!key) {
    writeStatusError(res, 500, key.error().message());
    return;
  }
  auto now = s.clock().now();
  int64_t from = unixSeconds(now);
  SshToken t{.id = newBase32Id("sst_", 16),
             .secret = newBase32Id("svt_", 32),
             .name = name,
             .userId = p.userId,
             .machineId = m->id,
             .createdAt = sv::fromSystemClock(now),
             .expiresAt = sv::Time::unix(from + *seconds, 0),
             .revokedAt = std::nullopt};
  auto cert = access.signUserCertificate(
      userCert(key->publicKey(), ++st.access.serial, fmt::format("{}:{}:{}", p.login, m->id, t.id),
               {SshAccess::tokenPrincipal(t.id)}, from, from + *seconds));
  TokenLogin login{access.tokenDir(t.secret), access.loginUser(), SshAccess::kHost, access.port()};
  sv::Error written =
      cert ? writeTokenFiles(login, *key, *cert, access.hostTrust().publicKey) : cert.error();
  if (written) {
    std::error_code ec;
    std::filesystem::remove_all(login.dir, ec);
    writeStatusError(res, 500, "cannot issue the SSH token: " + written.message());
    return;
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
  st.access.tokens.push_back(std::move(t));
  writeJson(res, 201, sv::json::encode(r).value());
}

}  // namespace

void addAccessRoutes(Server& s) {
  s.route(Method::Get, "/v1/machines/([^/]+)/connection-info", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    s.store().with([&](State& st) {
      const MachineRecord* m = findSandbox(st, p->userId, req, res);
      if (!m) return;
      SshAccess& a = s.access();
      ConnectionInfoRecord info{m->id,         "ssh",         SshAccess::kHost, a.port(),
                                a.loginUser(), a.hostTrust(), a.capabilities()};
      writeJson(res, 200, sv::json::encode(info).value());
    });
  });

  s.route(Method::Post, "/v1/machines/([^/]+)/connections", [&s](const auto& req, auto& res) {
    keyedChange(s, req, res, "machines:write",
                [&](State& st, const Principal& p, const std::string&) {
                  createConnection(s, st, p, req, res);
                });
  });

  s.route(Method::Post, "/v1/machines/([^/]+)/ssh-tokens", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    s.store().with([&](State& st) { createToken(s, st, *p, req, res); });
  });

  s.route(Method::Get, "/v1/machines/([^/]+)/ssh-tokens", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    s.store().with([&](State& st) {
      const MachineRecord* m = findSandbox(st, p->userId, req, res);
      if (!m) return;
      sv::json::Value list = sv::json::Value::array();
      for (const auto& t : st.access.tokens)
        if (t.userId == p->userId && t.machineId == m->id)
          list.push_back(sv::json::encode(tokenInfo(t)).value());
      writeJson(res, 200, sv::json::Value{{"tokens", std::move(list)}});
    });
  });

  s.route(Method::Delete, "/v1/machines/([^/]+)/ssh-tokens", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    s.store().with([&](State& st) {
      const MachineRecord* m = findSandbox(st, p->userId, req, res);
      if (!m) return;
      int64_t revoked = 0;
      auto now = s.clock().now();
      for (auto& t : st.access.tokens)
        if (t.userId == p->userId && t.machineId == m->id && revoke(s, t, now)) ++revoked;
      writeJson(res, 200, sv::json::Value{{"revoked", revoked}});
    });
  });

  s.route(Method::Delete, "/v1/machines/([^/]+)/ssh-tokens/([^/]+)",
          [&s](const auto& req, auto& res) {
            auto p = authenticate(s, req, res, "machines:write");
            if (!p) return;
            s.store().with([&](State& st) {
              const MachineRecord* m = findSandbox(st, p->userId, req, res);
              if (!m) return;
              for (auto& t : st.access.tokens)
                if (t.userId == p->userId && t.machineId == m->id && t.id == req.matches[2]) {
                  revoke(s, t, s.clock().now());
                  res.status = 204;
                  return;
                }
              writeStatusError(res, 404, "no such SSH token");
            });
          });
}

}  // namespace devserver
