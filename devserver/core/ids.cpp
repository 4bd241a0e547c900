#include "devserver/core/ids.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace devserver {
namespace {

std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> raw(n);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    // Handing out guessable IDs would be worse than stopping.
    std::fputs("skelvane-devserver: secure random source failed\n", stderr);
    std::abort();
  }
  return raw;
}

}  // namespace

std::string newId(std::string_view prefix, size_t bytes) {
  auto raw = randomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  for (unsigned char b : raw) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

std::string randomChars(std::string_view alphabet, size_t n) {
  // Bytes at or above the last whole multiple of the alphabet's size would favour its start.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string out;
  while (out.size() < n)
    for (unsigned char b : randomBytes(n - out.size()))
      if (b < limit && out.size() < n) out += alphabet[b % alphabet.size()];
  return out;
}

std::string newBase32Id(std::string_view prefix, size_t chars) {
  return std::string(prefix) + randomChars("abcdefghijklmnopqrstuvwxyz234567", chars);
}

}  // namespace devserver
