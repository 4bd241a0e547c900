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
