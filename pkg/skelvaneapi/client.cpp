/*
 * Builds clients and sends their requests. A typed call describes its request in a Request;
 * roundTrip checks it, adds headers and the credential, sends it, and returns the raw body of a
 * 2xx answer or an error, and call and send decode that body. Checks that need no network come
 * first, then the token source is asked, then the request goes out. The sign-in calls at the end
 * show which requests must go without a credential.
 */
#include "pkg/skelvaneapi/client.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include "internal/http_client.h"
#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

// The answer body is read up to this size; anything beyond is left unread.
constexpr size_t kMaxBody = 16 << 20;

// Request paths begin with a slash, so a base that kept its own would give a double one: "a/b//"
// becomes "a/b".
std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

sv::Error missingKeyError() {
  static const sv::Error e = sv::Error::make("skelvaneapi: idempotency key required");
  return e;
}

sv::Result<std::string> NewIdempotencyKey() {
  unsigned char b[20];
  // RAND_bytes signals success with 1 alone; on another value the buffer must not be used, as a
  // predictable key could collide with another request's.
  if (RAND_bytes(b, sizeof b) != 1) {
    return sv::Error::make("skelvaneapi: idempotency key: secure random source failed");
  }
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string key = "ik_";
  // 20 bytes are exactly 32 groups of five bits, so there is no padding.
  for (size_t bit = 0; bit < sizeof b * 8; bit += 5) {
    unsigned v = 0;
    for (size_t k = 0; k < 5; ++k) {
      // Bits count from the top of byte 0. The group at bit 5 takes the low three bits of byte 0
      // and the high two of byte 1: bytes 0x07 and 0x80 give 11110, which is 30, the character
      // '6'.
      size_t i = bit + k;
      v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1);
    }
    key += alphabet[v];
  }
  return key;
}

// Only id is escaped here; suffix is appended as it stands, so its maker must escape it, as
// filesSuffix does.
std::string mpath(std::string_view id, std::string_view suffix) {
  return "/v1/machines/" + sv::pathEscape(id) + std::string(suffix);
}

std::string filesSuffix(std::string_view path) {
  return "/files?path=" + sv::queryEscape(path.empty() ? std::string_view("/") : path);
}

Clock::time_point steadyNow() {
  return Clock::now();
}

sv::Error contextSleep(const sv::Context& ctx, Duration d) {
  return ctx.sleep(d);
}

// The client borrows http, which must outlive it and its copies; copies also share the token
// source.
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

sv::Result<std::string> Client::roundTrip(const sv::Context& ctx, const Request& r) const {
  if (!HTTP) return sv::Error::make("skelvaneapi: no HTTP client");
  // An absent key is fine, but a present and empty one is refused before the token source is
  // asked.
  if (r.idempotencyKey && r.idempotencyKey->empty()) return missingKeyError();
  sv::HttpRequest req;
  req.method = r.method;
  req.url = BaseURL + r.path;
  req.body = r.body;
  req.maxBody = kMaxBody;
  // Rounding up keeps a tiny limit from becoming zero: 300 microseconds turn into 1 ms.
  if (Timeout > Duration::zero())
    req.timeout = std::chrono::ceil<std::chrono::milliseconds>(Timeout);
  req.headers.emplace_back("Accept", "application/json");
  if (r.body) req.headers.emplace_back("Content-Type", "application/json");
  if (!UserAgent.empty()) req.headers.emplace_back("User-Agent", UserAgent);
  if (r.idempotencyKey) req.headers.emplace_back("Idempotency-Key", *r.idempotencyKey);
  // With no token source the request still goes out, just without a credential.
  if (r.auth == Auth::token && Tokens) {
    auto tok = Tokens->Token(ctx);
    if (!tok) return tok.error();
    // The prefix alone picks the header, so an API key also works from a token source other than
    // StaticToken.
    if (tok->starts_with("svk_")) {
      req.headers.emplace_back("X-API-Key", *tok);
    } else {
      req.headers.emplace_back("Authorization", "Bearer " + *tok);
    }
  }
  auto resp = HTTP->send(ctx, req);
  if (!resp) return resp.error();
  // Checked before truncation, so an oversized error answer is still reported by its status.
  if (resp->status < 200 || resp->status > 299) return decodeError(resp->status, resp->body);
  // A record cut short would only fail to decode somewhere in its middle.
  if (resp->truncated)
    return sv::Error::make(
        fmt::format("skelvaneapi: {} {}: answer larger than 16 MiB", r.method, r.path));
  return std::move(resp->body);
}

// Sign-in, refresh, logout and identity. Only logout and identity carry the credential.

sv::Result<DeviceStart> Client::StartDeviceLogin(const sv::Context& ctx) const {
  return StartDeviceLoginWith(ctx, DeviceStartRequest{});
}

sv::Result<DeviceStart> Client::StartDeviceLoginWith(const sv::Context& ctx,
                                                     const DeviceStartRequest& req) const {
  return send<DeviceStart>(ctx, {.method = "POST", .path = "/v1/auth/device", .auth = Auth::none},
                           req);
}

sv::Result<skelvaneapi::Tokens> Client::PollDeviceToken(const sv::Context& ctx,
                                                        const std::string& deviceCode) const {
  // One call is one poll; repeating it and pausing in between are up to the caller.
  return send<skelvaneapi::Tokens>(
      ctx, {.method = "POST", .path = "/v1/auth/device/token", .auth = Auth::none},
      DeviceTokenRequest{deviceCode});
}

sv::Result<skelvaneapi::Tokens> Client::ExchangeCLICode(const sv::Context& ctx,
                                                        const std::string& code,
                                                        const std::string& codeVerifier,
                                                        const std::string& redirectURI) const {
  return send<skelvaneapi::Tokens>(
      ctx, {.method = "POST", .path = "/v1/auth/cli/token", .auth = Auth::none},
      CLITokenRequest{code, codeVerifier, redirectURI});
}

// Auth::none matters here: a token source that renews itself through this call would otherwise be
// asked for a token again from inside it.
sv::Result<skelvaneapi::Tokens> Client::Refresh(const sv::Context& ctx,
                                                const std::string& refreshToken) const {
  return send<skelvaneapi::Tokens>(
      ctx, {.method = "POST", .path = "/v1/auth/refresh", .auth = Auth::none},
      RefreshRequest{refreshToken});
}

// The answer's body is dropped, and the client keeps its token source.
sv::Error Client::Logout(const sv::Context& ctx) const {
  return roundTrip(ctx, {.method = "POST", .path = "/v1/auth/logout"}).error();
}

// The record's name is qualified because, inside Client, Me means this method.
sv::Result<skelvaneapi::Me> Client::Me(const sv::Context& ctx) const {
  return call<skelvaneapi::Me>(ctx, {.method = "GET", .path = "/v1/me"});
}

}  // namespace skelvaneapi
