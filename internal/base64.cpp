/*
 * Converts bytes to base64 text and back through OpenSSL's block functions, with the sizing,
 * padding and alphabet handled around them.
 */
#include "internal/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace sv {

std::string base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes a terminating zero after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // n leaves out the terminating zero, so this drops it: 4 bytes need a buffer of 9 and give 8
  // characters.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64URLEncode(std::string_view bytes) {
  std::string out = base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  auto valid = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // Checked first because EVP_DecodeBlock itself skips white space around the text. At most two
  // '=' count as padding, so "====" is refused at its first character.
  if (text.empty() || text.size() % 4 != 0 ||
      !std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pad), valid))
    return Error::make("not base64");
  // Sized as if there were no padding: "Zg==" decodes to 3 bytes, and its pad of 2 then cuts them
  // to 1.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return Error::make("not base64");
  // EVP_DecodeBlock keeps the zero bytes that the padding stands for.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace sv
