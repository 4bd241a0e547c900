// TLS client settings: TLS 1.2 or newer, trust roots looked up on demand in the system's
// hashed certificate directory (the whole CA bundle is never parsed) plus extra CA
// certificates, and host name verification.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/error.h"

namespace sv {

class TlsTrust {
 public:
  // Reads the PEM certificates of caFile (none when empty): "read CA certificate: <reason>",
  // "<path>: no PEM certificates found". Nothing else is read until a handshake needs it.
  static Result<std::shared_ptr<TlsTrust>> load(const std::string& caFile, std::string certDir,
                                                bool insecure);
  ~TlsTrust();
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;

  // Sets up a client context for connections to host (a name or an IP address).
  void configure(SSL_CTX* ctx, const std::string& host);
  // The certificate check that failed in the last handshake of ctx, or "" (then resets it).
  static std::string takeVerifyFailure(SSL_CTX* ctx);

 private:
  TlsTrust() = default;
  X509_STORE* store();

  std::string certDir_;
  bool insecure_ = false;
  std::vector<X509*> extra_;
  X509_STORE* store_ = nullptr;
};

}  // namespace sv
