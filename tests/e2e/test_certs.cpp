/*
 * Builds a two-level certificate chain in memory with OpenSSL and writes it out as PEM. The CA
 * comes first, because its certificate and key are then used to issue the server's certificate.
 * Both certificates go through the same builder, and files are written only after every key and
 * certificate exists. The CA's private key is never written, so nothing more can be signed with it
 * after the call returns.
 */
#include "tests/e2e/test_certs.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>
#include <vector>

namespace sv::e2e {
namespace {

// The free function is a template argument, so the deleter holds no state and each OpenSSL type
// gets its matching release call on every return path.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// ERR_get_error takes the oldest entry off the thread's error queue, so the code shown is the
// first one still queued.
Error sslError(const std::string& what) {
  return Error::make(fmt::format("{}: OpenSSL error {:#x}", what, ERR_get_error()));
}

Result<Key> newKey() {
  Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!k) return sslError("generate key");
  return k;
}

// A certificate for key named cn, signed by issuer (itself when null) with the
// extensions given as (name, value) in openssl's configuration syntax.
Result<Cert> newCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey,
                     const std::vector<std::pair<const char*, const char*>>& extensions) {
  Cert c(X509_new());
  if (!c) return sslError("new certificate");
  X509_set_version(c.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer the certificate names itself, which needs the subject name filled in above.
  X509* signer = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets extension values be computed: "hash" digests the subject's public key, so the
  // key must be set by now, and "keyid" copies the signer's subjectKeyIdentifier, so the CA needs
  // that extension.
  X509V3_set_ctx(&ctx, signer, c.get(), nullptr, nullptr, 0);
  for (const auto& [extName, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, extName, value);
    if (!ext) return sslError(fmt::format("extension {}", extName));
    // X509_add_ext appends a copy (-1 means at the end), so ext is still owned here and must be
    // freed.
    X509_add_ext(c.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
    return sslError(fmt::format("sign {}", cn));
  return c;
}

// Writes cert when it is given, otherwise key; the key is stored unencrypted, as no cipher or
// passphrase is passed.
Error writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  Bio out(BIO_new_file(path.c_str(), "w"));
  if (!out) return sslError("create " + path);
  bool ok = cert ? PEM_write_bio_X509(out.get(), cert)
                 : PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (!ok) return sslError("write " + path);
  return {};
}

}  // namespace

Result<TestCerts> writeTestCerts(const std::string& dir) {
  auto caKey = newKey();
  if (!caKey) return caKey.error();
  auto ca = newCert(caKey->get(), "skelvane test CA", 1, nullptr, nullptr,
                    {{"basicConstraints", "critical,CA:TRUE"},
                     {"keyUsage", "critical,keyCertSign,cRLSign"},
                     {"subjectKeyIdentifier", "hash"}});
  if (!ca) return ca.error();

  auto serverKey = newKey();
  if (!serverKey) return serverKey.error();
  auto server = newCert(serverKey->get(), "127.0.0.1", 2, ca->get(), caKey->get(),
                        {{"basicConstraints", "critical,CA:FALSE"},
                         {"keyUsage", "critical,digitalSignature"},
                         {"extendedKeyUsage", "serverAuth"},
                         {"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                         {"authorityKeyIdentifier", "keyid"}});
  if (!server) return server.error();

  TestCerts certs{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  if (auto e = writePem(certs.caCert, ca->get(), nullptr)) return e;
  if (auto e = writePem(certs.serverCert, server->get(), nullptr)) return e;
  if (auto e = writePem(certs.serverKey, nullptr, serverKey->get())) return e;
  return certs;
}

}  // namespace sv::e2e
