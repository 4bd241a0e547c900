// What the service may hand to ssh, mosh, a config block, known_hosts or a line the user
// pastes. Its words reach programs that read options, directives and patterns out of them, so
// each is held to a narrow grammar and refused, never repaired, when it falls outside.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "cmd/skelvane/ssh/ssh.h"
#include "internal/ascii.h"
#include "internal/base64.h"
#include "internal/quote.h"
#include "internal/terminal_text.h"

namespace skelvane {
namespace {

constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxLabelBytes = 63;
constexpr size_t kMaxUserBytes = 64;
constexpr int64_t kMaxPort = 65535;

// Kept apart from the certificate types so that validSSHKey can refuse a certificate where a plain
// key is due, and the reverse.
constexpr std::string_view kPlainKeyTypes[] = {
    "ssh-ed25519",
    "sk-ssh-ed25519@openssh.com",
    "ssh-rsa",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

constexpr std::string_view kCertificateTypes[] = {
    "ssh-ed25519-cert-v01@openssh.com",
    "sk-ssh-ed25519-cert-v01@openssh.com",
    "ssh-rsa-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
};

bool asciiControl(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // controls.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool onlyOf(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

// A literal address as inet_pton reads it; the character check first, since inet_pton would
// stop at a NUL and pass what follows.
bool addressLiteral(int family, std::string_view text, std::string_view allowed) {
  if (!onlyOf(text, allowed)) return false;
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(family, std::string(text).c_str(), buf) == 1;
}

bool dnsLabel(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelBytes && label.front() != '-' &&
         label.back() != '-' && std::all_of(label.begin(), label.end(), [](char c) {
           return sv::isAlnumASCII(c) || c == '-';
         });
}

}  // namespace

// The characters choose the grammar: a colon means IPv6, digits and dots alone mean IPv4, and the
// rest must be DNS labels. A scoped address such as fe80::1%eth0 is refused, as % is not in the
// allowed set.
bool validSSHHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostBytes) return false;
  if (host.find(':') != std::string_view::npos) {
    return addressLiteral(AF_INET6, host, "0123456789abcdefABCDEF:.");
  }
  // All digits and dots is an address or nothing: 999.1.1.1 is no host name.
  if (onlyOf(host, "0123456789.")) return addressLiteral(AF_INET, host, "0123456789.");
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    // For "a.b" the first label is "a" and start moves to 2; no dot follows, so "b" is taken to
    // the end and accepted. An empty label fails, which refuses "a..b" and a trailing dot.
    if (!dnsLabel(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool validSSHUser(std::string_view user) {
  return sv::plainWordASCII(user) && user.size() <= kMaxUserBytes && user.front() != '-';
}

// Zero is let through because the ssh command line and config block turn it into 22.
bool validSSHPort(int64_t port) {
  return port >= 0 && port <= kMaxPort;
}

// Expects a type, one blank, a base64 blob and perhaps a comment after another blank. A second
// blank right after the type leaves the blob empty and fails; the comment is held just to the
// control character test.
bool validSSHKey(std::string_view text, bool certificate) {
  if (std::any_of(text.begin(), text.end(), asciiControl)) return false;
  const size_t typeEnd = text.find(' ');
  if (typeEnd == std::string_view::npos) return false;
  const std::string_view type = text.substr(0, typeEnd);
  const std::span<const std::string_view> types =
      certificate ? std::span(kCertificateTypes) : std::span(kPlainKeyTypes);
  if (std::find(types.begin(), types.end(), type) == types.end()) return false;
  const std::string_view rest = text.substr(typeEnd + 1);
  const std::string_view blob = rest.substr(0, rest.find(' '));
  return !blob.empty() && sv::base64Decode(blob).ok();
}

bool validSSHWord(std::string_view word) {
  return sv::plainWordASCII(word);
}

// A newline in a pasted line could start a second command, so control characters are refused, tab
// included.
bool validPasteLine(std::string_view line) {
  return std::none_of(line.begin(), line.end(), asciiControl) && !sv::hasTerminalControls(line);
}

sv::Error checkMachineID(const std::string& id) {
  // The ID becomes part of file names, so a leading dot is refused, which also rules out ".." as a
  // path step.
  if (!validSSHWord(id) || id.front() == '.') {
    return sv::Error::make(fmt::format("sandbox ID {} cannot name a file", sv::quote(id)));
  }
  return {};
}

// Names the field but leaves the rejected value out of the message.
sv::Error invalidConnection(std::string_view field) {
  return sv::Error::make(fmt::format("server returned an invalid connection ({})", field));
}

sv::Error checkEndpoint(const std::string& host, int64_t port, const std::string& user,
                        const std::string& hostAuthority) {
  if (!validSSHHost(host)) return invalidConnection("host");
  if (!validSSHPort(port)) return invalidConnection("port");
  if (!validSSHUser(user)) return invalidConnection("username");
  // false asks for a plain key: known_hosts takes the authority's own key, not a certificate.
  if (!validSSHKey(hostAuthority, false)) return invalidConnection("hostTrust.publicKey");
  return {};
}

}  // namespace skelvane
