#include "internal/tls_trust.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "internal/read_file.h"

namespace sv {
namespace {

// Per-context slot holding the last verification error (an X509_V_ERR_* value).
int verifySlot() {
  static const int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

extern "C" int recordVerifyResult(int ok, X509_STORE_CTX* x) {
  if (!ok) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(x, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
      auto err = static_cast<intptr_t>(X509_STORE_CTX_get_error(x));
      SSL_CTX_set_ex_data(SSL_get_SSL_CTX(ssl), verifySlot(), reinterpret_cast<void*>(err));
    }
  }
  return ok;
}

// Every CERTIFICATE block of the text that parses; other blocks are skipped.
std::vector<X509*> parsePem(const std::string& text) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  char *name = nullptr, *header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  while (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) certs.push_back(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as a "no start line" error
  return certs;
}

}  // namespace

Result<std::shared_ptr<TlsTrust>> TlsTrust::load(const std::string& caFile, std::string certDir,
                                                 bool insecure) {
  std::shared_ptr<TlsTrust> t(new TlsTrust());
  t->certDir_ = std::move(certDir);
  t->insecure_ = insecure;
  if (caFile.empty()) return t;
  // A bundle of every public root is a few hundred KiB; this leaves room for far more.
  auto text = readFile(caFile, {.limit = 8 << 20});
  if (!text) return Error::wrap("read CA certificate", text.error());
  t->extra_ = parsePem(*text);
  if (t->extra_.empty()) return Error::make(fmt::format("{}: no PEM certificates found", caFile));
  return t;
}

TlsTrust::~TlsTrust() {
  for (X509* c : extra_) X509_free(c);
  if (store_) X509_STORE_free(store_);
}

X509_STORE* TlsTrust::store() {
  if (!store_) {
    store_ = X509_STORE_new();
    X509_LOOKUP* dir = X509_STORE_add_lookup(store_, X509_LOOKUP_hash_dir());
    if (certDir_.empty()) {
      X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
      // The default is where the build machine keeps the roots; a release binary copied to
      // another distribution finds them where that one keeps its hashed directory.
      if (std::getenv("SSL_CERT_DIR") == nullptr) {
        for (const char* d : {"/etc/ssl/certs", "/etc/pki/ca-trust/extracted/pem/directory-hash"})
          X509_LOOKUP_add_dir(dir, d, X509_FILETYPE_PEM);
      }
    } else {
      X509_LOOKUP_add_dir(dir, certDir_.c_str(), X509_FILETYPE_PEM);
    }
    for (X509* c : extra_) X509_STORE_add_cert(store_, c);
  }
  return store_;
}

void TlsTrust::configure(SSL_CTX* ctx, const std::string& host) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (insecure_) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return;
  }
  X509_STORE* s = store();
  X509_STORE_up_ref(s);
  SSL_CTX_set_cert_store(ctx, s);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  in6_addr ip;
  if (inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, recordVerifyResult);
}

std::string TlsTrust::takeVerifyFailure(SSL_CTX* ctx) {
  auto err = reinterpret_cast<intptr_t>(SSL_CTX_get_ex_data(ctx, verifySlot()));
  SSL_CTX_set_ex_data(ctx, verifySlot(), nullptr);
  return err == X509_V_OK ? std::string() : X509_verify_cert_error_string(static_cast<long>(err));
}

}  // namespace sv
