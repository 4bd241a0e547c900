// SSH tokens as command lines: each token is a key pair and a certificate of its own, written
// to a private directory that the command line names, so pasting the line into a terminal
// on this machine logs in with plain ssh, no skelvane and no key of the user's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/access/ssh/ssh_ca.h"
#include "internal/error.h"

namespace devserver {

// word as one shell word: as it is when it is made only of letters, digits and
// @%+=:,./_- (and not empty), else in single quotes with each ' written '\''.
std::string shellQuote(std::string_view word);

// Where a token's files are and how to reach the endpoint with them.
struct TokenLogin {
  std::filesystem::path dir;  // holds id_ed25519, id_ed25519-cert.pub and known_hosts
  std::string user;
  std::string host;
  int port = 0;
};

// The ssh command line of a token, ready to paste.
std::string tokenSshCommand(const TokenLogin& login);
// The same for mosh, which runs that ssh command to start its server.
std::string tokenMoshCommand(const TokenLogin& login);

// Writes the token's key, its certificate and a known-hosts file trusting hostCaLine for the
// endpoint into login.dir (made owner-only), each readable by the owner alone.
sv::Error writeTokenFiles(const TokenLogin& login, const Ed25519Key& key,
                          const std::string& certificate, const std::string& hostCaLine);

}  // namespace devserver
