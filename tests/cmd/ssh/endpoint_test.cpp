#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cmd/skelvane/ssh/ssh.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

using namespace std::string_literals;

struct WordCase {
  std::string word;
  bool valid;
};

TEST(EndpointGrammar, Hosts) {
  const std::string label63(63, 'a');
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const WordCase cases[] = {
      {"box.sandbox.test", true},
      {"localhost", true},
      {"Box-1.Example.COM", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"fe80::1:2", true},
      {"::ffff:10.0.0.1", true},
      {longest, true},
      {longest + "b", false},
      {label63 + "a.test", false},
      {"", false},
      {"-oProxyCommand=x", false},
      {"-box.test", false},
      {"box-.test", false},
      {"box..test", false},
      {".box.test", false},
      {"box.test.", false},
      {"box test", false},
      {"box\ttest", false},
      {"box.test\n@cert-authority * ssh-ed25519 AAAA", false},
      {"127.0.0.2,*", false},
      {"*.test", false},
      {"b?x.test", false},
      {"!box.test", false},
      {"dev@box.test", false},
      {"box.test/x", false},
      {"box_1.test", false},
      {"box\x1b.test", false},
      {"::1\0x"s, false},
      {"127.0.0.1\0x"s, false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {"999.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"b\xc3\xa4r.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSSHHost(c.word), c.valid) << sv::quote(c.word);
}

TEST(EndpointGrammar, Users) {
  const WordCase cases[] = {
      {"dev", true},
      {"m_box", true},
      {"Dev.user-1", true},
      {std::string(64, 'u'), true},
      {std::string(65, 'u'), false},
      {"", false},
      {"-oProxyCommand=touch pwned", false},
      {"-x", false},
      {"--ssh=touch pwned #", false},
      {"dev@box", false},
      {"de v", false},
      {"dev\n", false},
      {"dev\0"s, false},
      {"dev'", false},
      {"d\xc3\xa9v", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSSHUser(c.word), c.valid) << sv::quote(c.word);
}

TEST(EndpointGrammar, Ports) {
  const struct {
    int64_t port;
    bool valid;
  } cases[] = {
      {0, true},
      {1, true},
      {22, true},
      {65535, true},
      {65536, false},
      {70000, false},
      {-1, false},
      {int64_t{1} << 40, false},
      {std::numeric_limits<int64_t>::min(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSSHPort(c.port), c.valid) << c.port;
}

TEST(EndpointGrammar, KeysAndCertificates) {
  const struct {
    std::string text;
    bool asKey, asCertificate;
  } cases[] = {
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=", true, false},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA= ca@service with blanks", true, false},
      {"ecdsa-sha2-nistp256 AAAA", true, false},
      {"ssh-rsa AAAA==", false, false},
      {"ssh-rsa AAA=", true, false},
      {"ssh-ed25519-cert-v01@openssh.com AAAAcert dev", false, true},
      {"ssh-rsa-cert-v01@openssh.com AAAA", false, true},
      {"ssh-ed25519", false, false},
      {"ssh-ed25519 ", false, false},
      {"ssh-ed25519  AAAA", false, false},
      {" ssh-ed25519 AAAA", false, false},
      {"ssh-evil AAAA", false, false},
      {"ssh-ed25519 AAAA!", false, false},
      {"ssh-ed25519 AAAA\n@cert-authority * ssh-ed25519 AAAA", false, false},
      {"ssh-ed25519-cert-v01@openssh.com AAAA\nssh-ed25519-cert-v01@openssh.com AAAA", false,
       false},
      {"ssh-ed25519 AAAA comment\x1b]0;x\x07", false, false},
      {"ssh-ed25519 AAAA comment\r", false, false},
      {"ssh-ed25519\tAAAA", false, false},
      {"ssh-ed25519 AAAA\0"s, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sv::quote(c.text));
    EXPECT_EQ(validSSHKey(c.text, false), c.asKey);
    EXPECT_EQ(validSSHKey(c.text, true), c.asCertificate);
  }
}

// Sandbox IDs name files and may stand for a Host alias; names must be one to become one.
TEST(EndpointGrammar, IDsAndAliases) {
  const struct {
    std::string word;
    bool alias, id;
  } cases[] = {
      {"m_box", true, true},     {"web-1.dev", true, true}, {".hidden", true, false},
      {"..", true, false},       {"", false, false},        {"../../x", false, false},
      {"a/b", false, false},     {"box *", false, false},   {"box", true, true},
      {"b?x", false, false},     {"b[1]", false, false},    {"!box", false, false},
      {"box\n", false, false},   {"box\tx", false, false},  {"box\x1b", false, false},
      {"box\0x"s, false, false}, {"a\"b", false, false},    {"caf\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sv::quote(c.word));
    EXPECT_EQ(validSSHWord(c.word), c.alias);
    sv::Error e = checkMachineID(c.word);
    EXPECT_EQ(!e, c.id);
    if (e) {
      EXPECT_EQ(e.message(), "sandbox ID " + sv::quote(c.word) + " cannot name a file");
    }
  }
}

TEST(EndpointGrammar, PasteLines) {
  const WordCase cases[] = {
      {"ssh -p 22 sst_x@ssh.test", true},
      {"mosh --ssh='ssh -p 22' sst_x@ssh.test", true},
      {"ssh caf\xc3\xa9", true},
      {"ssh x\ntouch pwned", false},
      {"ssh x\r", false},
      {"ssh x\t-v", false},
      {"ssh x\x1b[2J", false},
      {"ssh x\x7f", false},
      {"ssh x\0y"s, false},
      {"ssh x\xc2\x9b[2J", false},
      {"ssh x\x9b[2J", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validPasteLine(c.word), c.valid) << sv::quote(c.word);
}

// The first field that fails is named, by its key in the service's answer.
TEST(EndpointGrammar, CheckEndpointNamesTheField) {
  const std::string ca = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=";
  const struct {
    std::string host;
    int64_t port;
    std::string user, ca;
    std::string field;  // empty: accepted
  } cases[] = {
      {"box.test", 22, "dev", ca, ""},
      {"box.test", 0, "m_box", ca + " ca@service", ""},
      {"box.test,*", 22, "dev", ca, "host"},
      {"box.test", 70000, "dev", ca, "port"},
      {"box.test", 22, "-oProxyCommand=x", ca, "username"},
      {"box.test", 22, "dev", "ssh-ed25519-cert-v01@openssh.com AAAA", "hostTrust.publicKey"},
      {"-h", -1, "-u", "", "host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.user);
    sv::Error e = checkEndpoint(c.host, c.port, c.user, c.ca);
    if (c.field.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.message(), "server returned an invalid connection (" + c.field + ")");
    }
  }
}

}  // namespace
}  // namespace skelvane
