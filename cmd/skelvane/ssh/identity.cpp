// The user's Ed25519 key pair, kept in OpenSSH's own file formats so that the system's ssh
// reads it as it reads its own keys.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/skelvane/ssh/ssh.h"
#include "internal/base64.h"
#include "internal/private_files.h"
#include "internal/read_file.h"
#include "internal/text.h"

namespace skelvane {
namespace {

void appendUint32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The public key line of an existing pair: both files there and the public one readable.
std::optional<std::string> existingKey(const sshPaths& p) {
  auto pub = sv::readFile(p.pub());
  if (!pub) return std::nullopt;
  const std::string_view line = sv::trimSpace(*pub);
  // A blank public file is as good as none: it would only send the service an empty key.
  if (line.empty() || access(p.key().c_str(), F_OK) != 0) return std::nullopt;
  // Best effort: an existing key may have been copied in with looser permissions.
  (void)sv::restrictToOwner(p.key());
  return std::string(line);
}

}  // namespace

std::string keyBody(std::string_view text) {
  std::string out;
  int fields = 0;
  size_t i = 0;
  while (i < text.size() && fields < 2) {
    while (i < text.size() && isBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i == start) break;
    if (fields++ > 0) out += ' ';
    out.append(text.substr(start, i - start));
  }
  return fields < 2 ? std::string(text) : out;
}

std::string sshWire(std::string_view s) {
  std::string out;
  appendUint32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
  return out;
}

std::string ed25519PublicBlob(std::string_view pub) {
  return sshWire("ssh-ed25519") + sshWire(pub);
}

std::string authorizedKey(std::string_view pub, std::string_view comment) {
  std::string line = "ssh-ed25519 " + sv::base64Encode(ed25519PublicBlob(pub));
  if (!comment.empty()) {
    line += ' ';
    line.append(comment);
  }
  return line;
}

std::string keyComment() {
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "skelvane";
  return std::string("skelvane@") + host.data();
}

std::string opensshPrivateKeyFile(const ed25519Key& k, std::string_view comment, uint32_t check) {
  std::string section;
  appendUint32(section, check);
  appendUint32(section, check);
  section += sshWire("ssh-ed25519");
  section += sshWire(k.pub);
  section += sshWire(k.seed + k.pub);
  section += sshWire(comment);
  for (char pad = 1; section.size() % 8 != 0; ++pad) section += pad;

  std::string bin("openssh-key-v1", 15);  // the magic includes its terminating zero byte
  bin += sshWire("none");
  bin += sshWire("none");
  bin += sshWire("");
  appendUint32(bin, 1);
  bin += sshWire(ed25519PublicBlob(k.pub));
  bin += sshWire(section);

  const std::string body = sv::base64Encode(bin);
  std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < body.size(); i += 64) {
    pem.append(body, i, 64);
    pem += '\n';
  }
  pem += "-----END OPENSSH PRIVATE KEY-----\n";
  return pem;
}

sv::Result<std::string> marshalOpenSSHEd25519(const ed25519Key& k, std::string_view comment) {
  uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) {
    return sv::Error::make("read random bytes: the system's random source failed");
  }
  return opensshPrivateKeyFile(k, comment, check);
}

sv::Result<ed25519Key> newEd25519Key() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return sv::Error::make("generate Ed25519 key: the system's crypto library failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
  ed25519Key k{std::string(32, '\0'), std::string(32, '\0')};
  size_t seedLen = k.seed.size(), pubLen = k.pub.size();
  if (EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(k.seed.data()),
                                   &seedLen) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(k.pub.data()),
                                  &pubLen) != 1 ||
      seedLen != 32 || pubLen != 32) {
    return sv::Error::make("generate Ed25519 key: the system's crypto library failed");
  }
  return k;
}

sv::Result<std::string> ensureKey(const std::string& dir, const stateLock& lock) {
  const sshPaths p{dir};
  if (auto line = existingKey(p)) return *line;
  auto held = lock();
  if (!held) return held.error();
  // Another run may have made the pair while this one waited for the lock.
  if (auto line = existingKey(p)) return *line;
  if (sv::Error e = sv::ensurePrivateDir(dir)) return e;
  auto k = newEd25519Key();
  if (!k) return k.error();
  const std::string comment = keyComment();
  auto file = marshalOpenSSHEd25519(*k, comment);
  if (!file) return file.error();
  // The private key first: a public file is what marks the pair as complete.
  if (sv::Error e = sv::writeFileAtomic(p.key(), *file, 0600)) return e;
  const std::string line = authorizedKey(k->pub, comment);
  if (sv::Error e = sv::writeFileAtomic(p.pub(), line + "\n", 0644)) return e;
  return line;
}

}  // namespace skelvane
