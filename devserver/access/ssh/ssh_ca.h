// Ed25519 keys and OpenSSH certificates made in-process with OpenSSL: the devserver's two
// certificate authorities, the host key of its sshd, the keys of SSH tokens, and the user
// certificates it signs. Nothing here runs ssh-keygen, so signing is quick enough to do
// under the store's lock and follows the service's clock exactly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/error.h"

namespace devserver {

using Ed25519Public = std::array<unsigned char, 32>;

// The SSH wire encodings: a string is a 4-byte big-endian length and the bytes.
std::string sshString(std::string_view bytes);
std::string sshUint32(uint32_t v);
std::string sshUint64(uint64_t v);

// The 51-byte public key blob: the strings "ssh-ed25519" and the 32-byte key.
std::string ed25519Blob(const Ed25519Public& pub);
// "SHA256:" and the unpadded base64 SHA-256 of a key blob, as OpenSSH shows fingerprints.
std::string sshFingerprint(std::string_view blob);

// The Ed25519 key of OpenSSH public-key text "ssh-ed25519 BASE64 [comment]"; an error saying
// what is wrong with any other text.
sv::Result<Ed25519Public> parseEd25519PublicKey(std::string_view text);

class Ed25519Key {
 public:
  // A fresh pair from the system's secure random source.
  static sv::Result<Ed25519Key> generate();

  const Ed25519Public& publicKey() const { return pub_; }
  std::string blob() const { return ed25519Blob(pub_); }
  // "ssh-ed25519 BASE64" and, when given, a blank and the comment.
  std::string publicLine(std::string_view comment = {}) const;
  // The unencrypted OpenSSH private-key file ("-----BEGIN OPENSSH PRIVATE KEY-----").
  sv::Result<std::string> privateKeyFile(std::string_view comment) const;
  // The 64-byte Ed25519 signature of data.
  sv::Result<std::string> sign(std::string_view data) const;

 private:
  Ed25519Public pub_{};
  std::array<unsigned char, 32> seed_{};
};

enum class CertType : uint32_t { User = 1, Host = 2 };

struct CertRequest {
  CertType type = CertType::User;
  Ed25519Public key{};
  uint64_t serial = 0;
  std::string keyId;
  std::vector<std::string> principals;
  uint64_t validAfter = 0;              // Unix seconds
  uint64_t validBefore = ~uint64_t{0};  // Unix seconds; all ones: forever
  std::vector<std::pair<std::string, std::string>> criticalOptions;  // name, value
  std::vector<std::string> extensions;  // names of flag extensions, e.g. permit-pty
};

// The key ID of an Ed25519 certificate written as "ssh-ed25519-cert-v01@openssh.com BASE64",
// as sshd names the certificate a login used.
sv::Result<std::string> certificateKeyId(std::string_view line);

// The certificate ca signs for req, as the one line an SSH client reads from a certificate
// file: "ssh-ed25519-cert-v01@openssh.com BASE64" and a blank and comment when given.
sv::Result<std::string> signCertificate(const Ed25519Key& ca, const CertRequest& req,
                                        std::string_view comment = {});

}  // namespace devserver
