#include "devserver/access/ssh/ssh_ca.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "internal/base64.h"

namespace devserver {
namespace {

using sv::base64Decode;
using sv::base64Encode;

constexpr std::string_view kCaKeyType = "ssh-ed25519";
constexpr std::string_view kCertType = "ssh-ed25519-cert-v01@openssh.com";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string_view chars(const unsigned char* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

sv::Result<std::string> caRandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return sv::Error::make("the secure random source failed");
  return out;
}

// Reads one wire string at pos, moving pos past it.
bool readString(std::string_view in, size_t& pos, std::string_view& out) {
  if (in.size() - pos < 4) return false;
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])); };
  uint32_t len = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  pos += 4;
  if (in.size() - pos < len) return false;
  out = in.substr(pos, len);
  pos += len;
  return true;
}

// name/data pairs as certificates carry them, sorted by name as OpenSSH requires.
std::string optionList(std::vector<std::pair<std::string, std::string>> options) {
  std::sort(options.begin(), options.end());
  std::string out;
  for (const auto& [name, data] : options) out += sshString(name) + sshString(data);
  return out;
}

}  // namespace

std::string sshUint32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string sshUint64(uint64_t v) {
  return sshUint32(static_cast<uint32_t>(v >> 32)) + sshUint32(static_cast<uint32_t>(v));
}

std::string sshString(std::string_view bytes) {
  return sshUint32(static_cast<uint32_t>(bytes.size())) + std::string(bytes);
}

std::string ed25519Blob(const Ed25519Public& pub) {
  return sshString(kCaKeyType) + sshString(chars(pub.data(), pub.size()));
}

std::string sshFingerprint(std::string_view blob) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(blob.data(), blob.size(), digest, &len, EVP_sha256(), nullptr);
  std::string b64 = base64Encode(chars(digest, len));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

sv::Result<Ed25519Public> parseEd25519PublicKey(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto next = [&](std::string_view& rest) {
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !blank(rest[end])) ++end;
    auto word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
  };
  std::string_view rest = text;
  auto type = next(rest);
  auto b64 = next(rest);
  if (type.empty()) return sv::Error::make("publicKey is empty");
  if (type != kCaKeyType)
    return sv::Error::make(fmt::format(
        "publicKey is of type \"{}\"; only ssh-ed25519 keys are signed", type.substr(0, 64)));
  if (b64.empty()) return sv::Error::make("publicKey has no key after \"ssh-ed25519\"");
  if (text.find_first_of("\r\n") != std::string_view::npos)
    return sv::Error::make("publicKey must be one line");
  auto blob = base64Decode(b64);
  if (!blob) return sv::Error::make("publicKey's key is not valid base64");
  size_t pos = 0;
  std::string_view blobType, key;
  if (!readString(*blob, pos, blobType) || blobType != kCaKeyType || !readString(*blob, pos, key) ||
      key.size() != 32 || pos != blob->size())
    return sv::Error::make("publicKey's key is not an Ed25519 public key");
  Ed25519Public pub;
  std::copy(key.begin(), key.end(), pub.begin());
  return pub;
}

sv::Result<Ed25519Key> Ed25519Key::generate() {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Ed25519Key k;
  size_t pubLen = k.pub_.size(), seedLen = k.seed_.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), k.pub_.data(), &pubLen) != 1 ||
      EVP_PKEY_get_raw_private_key(pkey.get(), k.seed_.data(), &seedLen) != 1 || pubLen != 32 ||
      seedLen != 32)
    return sv::Error::make("cannot make an Ed25519 key");
  return k;
}

std::string Ed25519Key::publicLine(std::string_view comment) const {
  std::string line = fmt::format("{} {}", kCaKeyType, base64Encode(blob()));
  if (!comment.empty()) line += fmt::format(" {}", comment);
  return line;
}

sv::Result<std::string> Ed25519Key::privateKeyFile(std::string_view comment) const {
  auto check = caRandomBytes(4);
  if (!check) return check.error();
  std::string pub(chars(pub_.data(), pub_.size()));
  std::string priv = *check + *check + sshString(kCaKeyType) + sshString(pub) +
                     sshString(std::string(chars(seed_.data(), seed_.size())) + pub) +
                     sshString(comment);
  for (char pad = 1; priv.size() % 8 != 0; ++pad) priv += pad;
  std::string body = std::string("openssh-key-v1", 15) + sshString("none") + sshString("none") +
                     sshString("") + sshUint32(1) + sshString(blob()) + sshString(priv);
  std::string b64 = base64Encode(body);
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

sv::Result<std::string> Ed25519Key::sign(std::string_view data) const {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      len != 64)
    return sv::Error::make("cannot sign with the Ed25519 key");
  return sig;
}

sv::Result<std::string> certificateKeyId(std::string_view line) {
  constexpr std::string_view kCertType = "ssh-ed25519-cert-v01@openssh.com";
  auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.substr(0, blank) != kCertType)
    return sv::Error::make("not an Ed25519 certificate");
  auto text = line.substr(blank + 1);
  text = text.substr(0, text.find_first_of(" \n"));
  auto blob = base64Decode(text);
  if (!blob) return blob.error();
  // type, nonce, public key, then a 64-bit serial and a 32-bit type before the key ID.
  size_t pos = 0;
  std::string_view type, nonce, key, keyId;
  if (!readString(*blob, pos, type) || type != kCertType || !readString(*blob, pos, nonce) ||
      !readString(*blob, pos, key) || blob->size() - pos < 12)
    return sv::Error::make("malformed certificate");
  pos += 12;
  if (!readString(*blob, pos, keyId)) return sv::Error::make("malformed certificate");
  return std::string(keyId);
}

sv::Result<std::string> signCertificate(const Ed25519Key& ca, const CertRequest& req,
                                        std::string_view comment) {
  auto nonce = caRandomBytes(32);
  if (!nonce) return nonce.error();
  std::string principals;
  for (const auto& p : req.principals) principals += sshString(p);
  std::vector<std::pair<std::string, std::string>> critical, extensions;
  for (const auto& [name, value] : req.criticalOptions)
    critical.emplace_back(name, sshString(value));
  for (const auto& name : req.extensions) extensions.emplace_back(name, "");
  std::string body = sshString(kCertType) + sshString(*nonce) +
                     sshString(chars(req.key.data(), req.key.size())) + sshUint64(req.serial) +
                     sshUint32(static_cast<uint32_t>(req.type)) + sshString(req.keyId) +
                     sshString(principals) + sshUint64(req.validAfter) +
                     sshUint64(req.validBefore) + sshString(optionList(critical)) +
                     sshString(optionList(extensions)) + sshString("") + sshString(ca.blob());
  auto sig = ca.sign(body);
  if (!sig) return sig.error();
  body += sshString(sshString(kCaKeyType) + sshString(*sig));
  std::string line = fmt::format("{} {}", kCertType, base64Encode(body));
  if (!comment.empty()) line += fmt::format(" {}", comment);
  return line;
}

}  // namespace devserver
