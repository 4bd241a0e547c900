// The typed client of the sandbox service: its core request routine and helpers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/context.h"
#include "internal/error.h"
#include "internal/http_client.h"
#include "internal/json.h"
#include "internal/record.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

using Duration = std::chrono::nanoseconds;

// Where the credential of authenticated calls comes from.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual sv::Result<std::string> Token(const sv::Context& ctx) = 0;
};

// Always yields the same credential; carries API keys.
class StaticToken : public TokenSource {
 public:
  explicit StaticToken(std::string token) : token_(std::move(token)) {}
  sv::Result<std::string> Token(const sv::Context&) override { return token_; }

 private:
  std::string token_;
};

// Returned, without sending anything, by calls that need an idempotency key and got none.
sv::Error missingKeyError();

// "ik_" and 32 lower-case base-32 characters from 20 secure random bytes.
std::string NewIdempotencyKey();

// "/v1/machines/<escaped id><suffix>".
std::string mpath(std::string_view id, std::string_view suffix = "");

struct Client {
  std::string BaseURL;
  sv::HttpClient* HTTP = nullptr;  // not owned; null means a default client
  std::shared_ptr<TokenSource> Tokens;
  std::string UserAgent;
  Duration PollInitial{0};
  Duration PollMax{0};
  Duration PollFailureWindow{0};
  Duration OperationWait{0};

  // One request. body is JSON text or absent; decode, when given, receives a non-blank
  // answer body of a 2xx answer.
  sv::Error doRaw(const sv::Context& ctx, std::string_view method, const std::string& path,
                  const std::optional<std::string>& body, bool auth, const std::string& idemKey,
                  const std::function<sv::Error(std::string_view)>& decode) const;

  // The typed form: encodes the request record and decodes the answer into out.
  template <class Resp, class Req = Resp>
  sv::Error doJSON(const sv::Context& ctx, std::string_view method, const std::string& path,
                   const Req* body, bool auth, const std::string& idemKey, Resp* out) const {
    std::optional<std::string> text;
    if (body) {
      auto val = sv::json::encode(*body);
      if (!val) return val.error();
      auto enc = sv::json::marshal(*val);
      if (!enc) return enc.error();
      text = std::move(*enc);
    }
    std::function<sv::Error(std::string_view)> decode;
    if (out) decode = [out](std::string_view b) { return sv::json::decodeText(b, *out); };
    return doRaw(ctx, method, path, text, auth, idemKey, decode);
  }
  // The same without a request body.
  template <class Resp>
  sv::Error doJSON(const sv::Context& ctx, std::string_view method, const std::string& path,
                   std::nullptr_t, bool auth, const std::string& idemKey, Resp* out) const {
    return doJSON<Resp, Resp>(ctx, method, path, static_cast<const Resp*>(nullptr), auth, idemKey,
                              out);
  }

  // Sign-in, refresh, logout and identity (client.cpp). Sign-in and refresh never authenticate.
  sv::Result<DeviceStart> StartDeviceLogin(const sv::Context& ctx) const;
  sv::Result<DeviceStart> StartDeviceLoginWith(const sv::Context& ctx,
                                               const DeviceStartRequest& req) const;
  sv::Result<skelvaneapi::Tokens> PollDeviceToken(const sv::Context& ctx, const std::string& deviceCode) const;
  sv::Result<skelvaneapi::Tokens> ExchangeCLICode(const sv::Context& ctx, const std::string& code,
                                     const std::string& codeVerifier,
                                     const std::string& redirectURI) const;
  sv::Result<skelvaneapi::Tokens> Refresh(const sv::Context& ctx, const std::string& refreshToken) const;
  sv::Error Logout(const sv::Context& ctx) const;
  sv::Result<skelvaneapi::Me> Me(const sv::Context& ctx) const;

  // API keys (apikeys.cpp). Absent scopes are sent as null; 0 days means no expiry.
  sv::Result<CreatedAPIKey> CreateAPIKey(const sv::Context& ctx, const std::string& name,
                                         const std::optional<std::vector<std::string>>& scopes,
                                         int64_t expiresInDays) const;
  sv::Result<std::vector<APIKey>> ListAPIKeys(const sv::Context& ctx) const;
  sv::Error RevokeAPIKey(const sv::Context& ctx, const std::string& id) const;

  // Invites (invites.cpp). Listing, creating, revoking and deleting are for admins.
  sv::Result<Activation> RedeemInvite(const sv::Context& ctx, const std::string& code) const;
  sv::Result<std::vector<Invite>> ListInvites(const sv::Context& ctx) const;
  // Zero count and uses, an empty role or note and no expiry leave the choice to the service.
  sv::Result<std::vector<Invite>> CreateInvites(const sv::Context& ctx, int64_t count,
                                                int64_t maxUses, const std::string& role,
                                                const std::optional<sv::Time>& expiresAt,
                                                const std::string& note) const;
  sv::Result<Invite> RevokeInvite(const sv::Context& ctx, const std::string& id) const;
  sv::Error DeleteInvite(const sv::Context& ctx, const std::string& id) const;
};

// A client for baseURL (trailing slashes removed) with no other settings.
Client NewClient(std::string_view baseURL, sv::HttpClient* http, std::shared_ptr<TokenSource> ts);
Client NewAPIKeyClient(std::string_view baseURL, sv::HttpClient* http, const std::string& key);

}  // namespace skelvaneapi
