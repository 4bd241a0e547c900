// SHA-256 digests in the two encodings the service uses: hex for stored key hashes,
// URL-safe base 64 without padding for sign-in code challenges.
#pragma once

#include <string>
#include <string_view>

namespace devserver {

// Lower-case hex of the SHA-256 digest of data.
std::string sha256Hex(std::string_view data);

// The S256 code challenge of a verifier: its SHA-256 digest in URL-safe base 64, unpadded.
std::string codeChallengeS256(std::string_view verifier);

}  // namespace devserver
