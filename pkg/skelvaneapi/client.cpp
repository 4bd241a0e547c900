#include "pkg/skelvaneapi/client.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "internal/text.h"
#include "internal/urlescape.h"

namespace skelvaneapi {
namespace {

// The answer body is read up to this size; anything beyond is left unread.
constexpr size_t kMaxBody = 16 << 20;

sv::HttpClient& defaultHTTP() {
  static std::unique_ptr<sv::HttpClient> hc = [] {
    auto c = sv::HttpClient::create({});
    if (!c) {
      std::fprintf(stderr, "skelvaneapi: %s\n", c.error().message().c_str());
      std::abort();
    }
    return std::move(*c);
  }();
  return *hc;
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

sv::Error missingKeyError() {
  static const sv::Error e = sv::Error::make("skelvaneapi: idempotency key required");
  return e;
}

std::string NewIdempotencyKey() {
  unsigned char b[20];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::fprintf(stderr, "skelvaneapi: crypto/rand: %s\n", "secure random source failed");
    std::abort();
  }
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string key = "ik_";
  // 20 bytes are exactly 32 groups of five bits, so there is no padding.
  for (size_t bit = 0; bit < sizeof b * 8; bit += 5) {
    unsigned v = 0;
    for (size_t k = 0; k < 5; ++k) {
      size_t i = bit + k;
      v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1);
    }
    key += alphabet[v];
  }
  return key;
}

std::string mpath(std::string_view id, std::string_view suffix) {
  return "/v1/machines/" + sv::pathEscape(id) + std::string(suffix);
}

Client NewClient(std::string_view baseURL, sv::HttpClient* http, std::shared_ptr<TokenSource> ts) {
  Client c;
  c.BaseURL = trimSlashes(baseURL);
  c.HTTP = http;
  c.Tokens = std::move(ts);
  return c;
}

Client NewAPIKeyClient(std::string_view baseURL, sv::HttpClient* http, const std::string& key) {
  return NewClient(baseURL, http, std::make_shared<StaticToken>(key));
}

sv::Error Client::doRaw(const sv::Context& ctx, std::string_view method, const std::string& path,
                        const std::optional<std::string>& body, bool auth,
                        const std::string& idemKey,
                        const std::function<sv::Error(std::string_view)>& decode) const {
  sv::HttpRequest req;
  req.method = std::string(method);
  req.url = BaseURL + path;
  req.body = body;
  req.maxBody = kMaxBody;
  req.headers.emplace_back("Accept", "application/json");
  if (body) req.headers.emplace_back("Content-Type", "application/json");
  if (!UserAgent.empty()) req.headers.emplace_back("User-Agent", UserAgent);
  if (!idemKey.empty()) req.headers.emplace_back("Idempotency-Key", idemKey);
  if (auth && Tokens) {
    auto tok = Tokens->Token(ctx);
    if (!tok) return tok.error();
    if (tok->starts_with("svk_")) {
      req.headers.emplace_back("X-API-Key", *tok);
    } else {
      req.headers.emplace_back("Authorization", "Bearer " + *tok);
    }
  }
  auto resp = (HTTP ? *HTTP : defaultHTTP()).send(ctx, req);
  if (!resp) return resp.error();
  if (resp->status < 200 || resp->status > 299) return decodeError(resp->status, resp->body);
  if (!decode || sv::trimSpace(resp->body).empty()) return {};
  if (sv::Error e = decode(resp->body)) {
    return sv::Error::wrap(fmt::format("skelvaneapi: decode {} {}", method, path), e);
  }
  return {};
}

}  // namespace skelvaneapi

namespace skelvaneapi {

sv::Result<DeviceStart> Client::StartDeviceLogin(const sv::Context& ctx) const {
  return StartDeviceLoginWith(ctx, DeviceStartRequest{});
}

sv::Result<DeviceStart> Client::StartDeviceLoginWith(const sv::Context& ctx,
                                                     const DeviceStartRequest& req) const {
  DeviceStart out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/auth/device", &req, false, "", &out)) return e;
  return out;
}

sv::Result<skelvaneapi::Tokens> Client::PollDeviceToken(const sv::Context& ctx,
                                                        const std::string& deviceCode) const {
  DeviceTokenRequest req{deviceCode};
  skelvaneapi::Tokens out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/auth/device/token", &req, false, "", &out)) return e;
  return out;
}

sv::Result<skelvaneapi::Tokens> Client::ExchangeCLICode(const sv::Context& ctx,
                                                        const std::string& code,
                                                        const std::string& codeVerifier,
                                                        const std::string& redirectURI) const {
  CLITokenRequest req{code, codeVerifier, redirectURI};
  skelvaneapi::Tokens out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/auth/cli/token", &req, false, "", &out)) return e;
  return out;
}

sv::Result<skelvaneapi::Tokens> Client::Refresh(const sv::Context& ctx,
                                                const std::string& refreshToken) const {
  RefreshRequest req{refreshToken};
  skelvaneapi::Tokens out;
  if (sv::Error e = doJSON(ctx, "POST", "/v1/auth/refresh", &req, false, "", &out)) return e;
  return out;
}

sv::Error Client::Logout(const sv::Context& ctx) const {
  return doRaw(ctx, "POST", "/v1/auth/logout", std::nullopt, true, "", nullptr);
}

sv::Result<skelvaneapi::Me> Client::Me(const sv::Context& ctx) const {
  skelvaneapi::Me out;
  if (sv::Error e = doJSON(ctx, "GET", "/v1/me", nullptr, true, "", &out)) {
    return e;
  }
  return out;
}

}  // namespace skelvaneapi
