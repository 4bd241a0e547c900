/*
 * Turns a TokenLogin into ssh and mosh command lines and writes the files they rely on. Both
 * commands start from the same word list, which stays unquoted until joinQuoted makes it one shell
 * line. The file names in sshWords and writeTokenFiles must agree, since ssh finds the key and
 * known hosts only by these paths.
 */
#include "devserver/access/ssh/tokens.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/private_files.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;

// A path inside an ssh -o option: OpenSSH splits option values at blanks unless they are
// in double quotes.
std::string optionPath(const fs::path& path) {
  std::string p = path.string();
  return p.find_first_of(" \t'") == std::string::npos ? p : "\"" + p + "\"";
}

std::vector<std::string> sshWords(const TokenLogin& login) {
  // ssh picks up id_ed25519-cert.pub by itself because it lies beside the key. IdentitiesOnly
  // keeps it from offering unrelated agent keys, and strict checking makes an unknown host fail
  // instead of prompting.
  return {"ssh",
          "-i",
          (login.dir / "id_ed25519").string(),
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "UserKnownHostsFile=" + optionPath(login.dir / "known_hosts"),
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "UpdateHostKeys=no",
          "-p",
          std::to_string(login.port)};
}

std::string joinQuoted(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += shellQuote(w);
  }
  return out;
}

std::string destination(const TokenLogin& login) {
  return login.user + "@" + login.host;
}

}  // namespace

std::string shellQuote(std::string_view word) {
  auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), safe)) return std::string(word);
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens:
  // it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string tokenSshCommand(const TokenLogin& login) {
  auto words = sshWords(login);
  words.push_back(destination(login));
  return joinQuoted(words);
}

std::string tokenMoshCommand(const TokenLogin& login) {
  // Quoted twice: the inner quotes survive the user's shell and are undone when mosh splits its
  // --ssh value.
  return joinQuoted({"mosh", "--ssh=" + joinQuoted(sshWords(login)), destination(login)});
}

sv::Error writeTokenFiles(const TokenLogin& login, const Ed25519Key& key,
                          const std::string& certificate, const std::string& hostCaLine) {
  if (auto err = sv::ensurePrivateDir(login.dir.string())) return err;
  auto privateKey = key.privateKeyFile("skelvane ssh token");
  if (!privateKey) return privateKey.error();
  std::string knownHosts =
      fmt::format("@cert-authority [{}]:{} {}\n", login.host, login.port, hostCaLine);
  const std::pair<const char*, std::string> files[] = {
      {"id_ed25519", *privateKey},
      {"id_ed25519.pub", key.publicLine("skelvane ssh token") + "\n"},
      {"id_ed25519-cert.pub", certificate + "\n"},
      {"known_hosts", knownHosts},
  };
  // The first failed write ends the loop, leaving the files before it in place.
  for (const auto& [name, text] : files)
    if (auto err = sv::writeFileAtomic((login.dir / name).string(), text, 0600)) return err;
  return {};
}

}  // namespace devserver
