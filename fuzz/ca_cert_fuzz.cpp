// Any bytes as the file of extra CA certificates, loaded as --ca-cert loads it and put into a
// client's trust store; and the same bytes as the body of one PEM certificate block, so the
// certificate decoder sees them too. A file without a usable certificate fails naming the
// file; one with a certificate loads, and sets up a client context without trouble.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/base64.h"
#include "internal/tls_trust.h"

namespace {

std::string pemBlock(std::string_view der) {
  const std::string b64 = sv::base64Encode(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

bool decodesAsCertificate(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  X509_free(cert);
  return cert != nullptr;
}

// Loads path and, when it loads, sets a client context up with it. Returns whether it loaded.
bool load(const fuzz::ScratchDir& dir, const std::string& path, SSL_CTX* ctx) {
  auto trust = sv::TlsTrust::load(path, dir.path(), false);
  if (!trust) {
    fuzz::require(trust.error().message() == path + ": no PEM certificates found",
                  "a file without certificates is named", trust.error().message());
    return false;
  }
  (*trust)->configure(ctx, "api.example.test");
  (*trust)->configure(ctx, "127.0.0.1");
  fuzz::require(sv::TlsTrust::takeVerifyFailure(ctx).empty(), "no handshake, no failure");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDir dir;
  static SSL_CTX* const ctx = SSL_CTX_new(TLS_client_method());
  const std::string_view in = fuzz::text(data, size);

  const bool loaded = load(dir, dir.write("ca.pem", in), ctx);
  if (loaded) fuzz::require(in.find("-----BEGIN") != std::string_view::npos,
                            "a certificate file has a PEM block");

  const bool wrapped = load(dir, dir.write("wrapped.pem", pemBlock(in)), ctx);
  fuzz::require(wrapped == decodesAsCertificate(in),
                "one PEM block loads exactly when its body is a certificate");
  return 0;
}
