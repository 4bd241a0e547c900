// The keys and certificates the devserver makes itself, read back by OpenSSH's own tools.
#include "devserver/access/ssh/ssh_ca.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/base64.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace devserver {
namespace {

// Mode 0600 matters for private keys, since ssh-keygen refuses to load one that others can read.
// O_TRUNC lets a path be written again without leaving the tail of a longer earlier text. A failed
// assertion returns from this helper only; the calling test runs on.
void writePrivate(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// What ssh-keygen says of the file (UTC times); fails the test when it refuses it.
std::string keygen(const std::vector<std::string>& args, int wantStatus = 0) {
  std::vector<std::string> argv = {"ssh-keygen"};
  argv.insert(argv.end(), args.begin(), args.end());
  // ssh-keygen prints validity times in local time, so TZ is fixed to UTC; elsewhere the expected
  // 2025-06-01T12:00:00 would be shifted.
  auto r = sv::e2e::runCommand({.argv = argv, .env = {"TZ=UTC", "PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(r) << r.error().message();
  if (!r) return "";
  EXPECT_EQ(r->status, wantStatus) << r->out << r->err;
  // Both streams are joined so that callers can look for a listing or an error message in the same
  // string.
  return r->out + r->err;
}

// The lines ssh-keygen -L shows, without their indentation.
std::vector<std::string> certLines(const std::string& listing) {
  std::vector<std::string> lines;
  size_t start = listing.find('\n');  // the first line names the file
  // start is the index of the line feed before the next line. For "f:\n  Type: x\n" it begins at
  // 2, end is 12, and substr(3, 9) takes the indented line; then start + 1 equals the size and the
  // loop ends without adding an empty last line.
  while (start != std::string::npos && start + 1 < listing.size()) {
    size_t end = listing.find('\n', start + 1);
    std::string line = listing.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    // On a line of blanks alone find_first_not_of gives npos, and erasing that many characters
    // leaves the line empty.
    line.erase(0, line.find_first_not_of(" \t"));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    start = end;
  }
  return lines;
}

// Gives each test a new CA key, a new user key and a temporary directory, so no test depends on
// keys or files left by another.
class SshCa : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = Ed25519Key::generate();
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = *ca;
    auto user = Ed25519Key::generate();
    ASSERT_TRUE(user) << user.error().message();
    user_ = *user;
  }
  // Uses the same path on every call, so a second certificate overwrites the first; have the tool
  // read one before writing the next.
  std::string certFile(const std::string& line) {
    std::string path = dir_.file("id-cert.pub");
    writePrivate(path, line + "\n");
    return path;
  }

  sv::e2e::TempDir dir_;
  // ca_ signs and user_ is the key being certified. They are separate pairs so that a certificate
  // naming the wrong one shows up as a wrong fingerprint.
  Ed25519Key ca_, user_;
};

// Signs each request, checks the resulting line directly, then compares everything ssh-keygen
// reads from it. The lines that depend on the random keys are checked apart from the table, which
// holds only fixed text.
TEST_F(SshCa, OpenSshReadsTheCertificatesItSigns) {
  struct Case {
    const char* what;
    CertRequest req;
    std::vector<std::string> lines;  // after Type, Public key and Signing CA
  };
  // Validity bounds are Unix seconds: 1748782800 - 1748779200 is 3600, hence the one-hour span. An
  // upper bound with all bits set means no end, shown as "forever" when the lower bound is 0 and
  // as "after" a time otherwise. The serial 18446744073709551615 is the largest 64-bit value,
  // which catches any narrowing or sign error.
  const Case cases[] = {
      {"a user certificate for a connection",
       {.type = CertType::User,
        .serial = 7,
        .keyId = "dev:m_1:conn_1",
        .principals = {"dev", "sandbox-m_1"},
        .validAfter = 1748779200,  // 2025-06-01T12:00:00Z
        .validBefore = 1748782800,
        .criticalOptions = {{"source-address", "127.0.0.1/32,::1/128"}},
        .extensions = {"permit-pty"}},
       {"Key ID: \"dev:m_1:conn_1\"", "Serial: 7",
        "Valid: from 2025-06-01T12:00:00 to 2025-06-01T13:00:00", "Principals:", "dev",
        "sandbox-m_1", "Critical Options:", "source-address 127.0.0.1/32,::1/128",
        "Extensions:", "permit-pty"}},
      {"a host certificate, valid for ever",
       {.type = CertType::Host,
        .serial = 1,
        .keyId = "host",
        .principals = {"127.0.0.1", "localhost"},
        .validAfter = 0,
        .validBefore = ~uint64_t{0},
        .criticalOptions = {},
        .extensions = {}},
       {"Key ID: \"host\"", "Serial: 1", "Valid: forever", "Principals:", "127.0.0.1", "localhost",
        "Critical Options: (none)", "Extensions: (none)"}},
      {"several extensions, in the order given",
       {.type = CertType::User,
        .serial = 18446744073709551615u,
        .keyId = "k",
        .principals = {"p"},
        .validAfter = 1748779200,
        .validBefore = ~uint64_t{0},
        .criticalOptions = {},
        .extensions = {"permit-agent-forwarding", "permit-pty"}},
       {"Key ID: \"k\"", "Serial: 18446744073709551615", "Valid: after 2025-06-01T12:00:00",
        "Principals:", "p", "Critical Options: (none)", "Extensions:", "permit-agent-forwarding",
        "permit-pty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The user key exists only once SetUp has run, so the table leaves it out and it is filled
    // into a copy here.
    CertRequest req = c.req;
    req.key = user_.publicKey();
    auto line = signCertificate(ca_, req, "a comment");
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_TRUE(line->starts_with("ssh-ed25519-cert-v01@openssh.com ")) << *line;
    EXPECT_TRUE(line->ends_with(" a comment")) << *line;
    auto id = certificateKeyId(*line);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, req.keyId);

    auto lines = certLines(keygen({"-L", "-f", certFile(*line)}));
    // Guards the three indexed reads and the begin() + 3 below, which would run past the end of a
    // shorter listing.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("Type: ssh-ed25519-cert-v01@openssh.com ") +
                            (req.type == CertType::User ? "user" : "host") + " certificate");
    EXPECT_EQ(lines[1], "Public key: ED25519-CERT " + sshFingerprint(user_.blob()));
    EXPECT_EQ(lines[2],
              "Signing CA: ED25519 " + sshFingerprint(ca_.blob()) + " (using ssh-ed25519)");
    // Comparing the whole remainder also catches an extra line, a missing one or a changed order
    // of principals and extensions.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.lines);
  }
}

// Changes a single bit of a good certificate and expects ssh-keygen to reject it, which shows that
// the tool really verifies the signatures the other test relies on.
TEST_F(SshCa, ATamperedCertificateIsRefused) {
  CertRequest req;
  req.key = user_.publicKey();
  req.keyId = "x";
  req.principals = {"p"};
  auto line = signCertificate(ca_, req);
  ASSERT_TRUE(line) << line.error().message();
  // No comment is passed to signCertificate here, so what follows the first space is decoded as
  // the base64 blob.
  auto space = line->find(' ');
  auto blob = sv::base64Decode(line->substr(space + 1));
  ASSERT_TRUE(blob) << blob.error().message();
  // The last byte is the signature's.
  std::string bad = *blob;
  // Flipping one bit keeps the length and all the length fields as they were, so the blob still
  // parses and only the signature check can fail.
  bad.back() ^= 1;
  auto listing =
      keygen({"-L", "-f", certFile(line->substr(0, space + 1) + sv::base64Encode(bad))}, 1);
  EXPECT_NE(listing.find("incorrect signature"), std::string::npos) << listing;
  // No part of the certificate may be listed once its signature has failed.
  EXPECT_EQ(listing.find("Type:"), std::string::npos) << listing;
}

TEST_F(SshCa, KeysAreTheOnesOpenSshShows) {
  // The private key file gives back the public line, and both tools agree on fingerprints.
  auto priv = user_.privateKeyFile("me@test");
  ASSERT_TRUE(priv) << priv.error().message();
  std::string path = dir_.file("id_ed25519");
  writePrivate(path, *priv);
  // With -y the tool derives the public line from the private file alone, so the match covers both
  // the key and the comment stored inside it.
  EXPECT_EQ(keygen({"-y", "-f", path}), user_.publicLine("me@test") + "\n");
  writePrivate(path + ".pub", user_.publicLine("me@test") + "\n");
  EXPECT_EQ(keygen({"-l", "-f", path + ".pub"}),
            "256 " + sshFingerprint(user_.blob()) + " me@test (ED25519)\n");

  // A comment of several words must not disturb the parsing, as only the first two words carry the
  // key.
  auto parsed = parseEd25519PublicKey(user_.publicLine("a comment here"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed, user_.publicKey());
}

TEST_F(SshCa, OnlyEd25519PublicKeysAreTakenForSigning) {
  std::string b64 = sv::base64Encode(user_.blob());
  // A blob that names its own type as ssh-rsa. It is used twice below: under the word ssh-rsa,
  // where the word is refused, and under ssh-ed25519, where the word passes and the blob's content
  // is refused.
  std::string rsaBlob = sshString("ssh-rsa") + sshString("\x01\x00\x01") + sshString("n");
  struct Case {
    std::string text, error;
  };
  // The last two cases carry the right type inside the blob too. One has a 5-byte key in place of
  // 32 bytes, the other a single byte after a complete key, so the parser must check the exact
  // length and not just the beginning.
  const Case cases[] = {
      {"", "publicKey is empty"},
      {"   ", "publicKey is empty"},
      {"ssh-rsa " + sv::base64Encode(rsaBlob),
       "publicKey is of type \"ssh-rsa\"; only ssh-ed25519 keys are signed"},
      {"ssh-ed25519", "publicKey has no key after \"ssh-ed25519\""},
      {"ssh-ed25519 " + b64 + " c\nssh-ed25519 " + b64, "publicKey must be one line"},
      {"ssh-ed25519 !!!!", "publicKey's key is not valid base64"},
      // The right type word over another kind of key, a short key or bytes left over.
      {"ssh-ed25519 " + sv::base64Encode(rsaBlob), "publicKey's key is not an Ed25519 public key"},
      {"ssh-ed25519 " + sv::base64Encode(sshString("ssh-ed25519") + sshString("short")),
       "publicKey's key is not an Ed25519 public key"},
      {"ssh-ed25519 " + sv::base64Encode(user_.blob() + "x"),
       "publicKey's key is not an Ed25519 public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseEd25519PublicKey(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Blanks around the words and a comment do not matter.
  for (const std::string& ok : {"ssh-ed25519 " + b64, "  ssh-ed25519\t" + b64 + "  ",
                                "ssh-ed25519 " + b64 + " user@host extra words"}) {
    auto r = parseEd25519PublicKey(ok);
    ASSERT_TRUE(r) << ok << ": " << r.error().message();
    EXPECT_EQ(*r, user_.publicKey());
  }
}

// Checks the byte layout that keys and certificates are built from: integers with the highest byte
// first, and strings after a four-byte length. Expected values with zero bytes are built with
// explicit sizes, as a plain literal would stop at the first zero.
TEST(SshWire, EncodingsAreBigEndianWithLengths) {
  EXPECT_EQ(sshUint32(0x01020304), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(sshUint64(0x0102030405060708), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  // The literal is split because "\x02ab" would be read as one long hex escape instead of the byte
  // 2 followed by "ab".
  EXPECT_EQ(sshString("ab"), std::string("\0\0\0\x02"
                                         "ab",
                                         6));
  EXPECT_EQ(sshString(""), std::string(4, '\0'));
  Ed25519Public pub{};
  pub[0] = 0xAA;
  std::string blob = ed25519Blob(pub);
  // 4 + 11 bytes for the type name and its length, then 4 + 32 for the key, make 51.
  ASSERT_EQ(blob.size(), 51u);
  EXPECT_EQ(blob.substr(0, 15), sshString("ssh-ed25519"));
  // The key's length, 32 or 0x20, sits at offset 15 and the key right after it; the 0xAA set above
  // marks its first byte.
  EXPECT_EQ(blob.substr(15, 5), std::string("\0\0\0\x20\xAA", 5));
}

}  // namespace
}  // namespace devserver
