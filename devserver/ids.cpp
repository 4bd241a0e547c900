#include "devserver/ids.h"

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

std::string newBase32Id(std::string_view prefix, size_t chars) {
  // One random byte per letter, of which only the low five bits are used.
  auto raw = randomBytes(chars);
  static constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string id(prefix);
  for (unsigned char b : raw) id += kBase32[b & 31];
  return id;
}

}  // namespace devserver
