/*
 * Hashes with OpenSSL and writes the raw digest out as text, four bits a character for hex and six
 * for base 64.
 */
#include "devserver/core/digest.h"

#include <openssl/sha.h>

#include <array>

namespace devserver {
namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sha256(data)) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string codeChallengeS256(std::string_view verifier) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto d = sha256(verifier);
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char b : d) {
    // The low count bits are those not yet written; older ones above them are masked off.
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // 256 bits fill 42 characters and leave 4, which are shifted left by 2 for the 43rd.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
  return out;
}

}  // namespace devserver
