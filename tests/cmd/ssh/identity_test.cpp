#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/skelvane/ssh/ssh.h"
#include "internal/private_files.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;

std::string unbase64(std::string_view s) {
  std::string out(3 * s.size() / 4 + 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "<bad base64>";
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that the padding stands for.
  if (s.ends_with("==")) {
    out.resize(out.size() - 2);
  } else if (s.ends_with("=")) {
    out.resize(out.size() - 1);
  }
  return out;
}

// Reads the fields of the SSH wire format, failing the test on a short read.
struct WireReader {
  std::string_view rest;
  uint32_t u32() {
    if (rest.size() < 4) {
      ADD_FAILURE() << "short read";
      rest = {};
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(4);
    return v;
  }
  std::string str() {
    const uint32_t n = u32();
    if (rest.size() < n) {
      ADD_FAILURE() << "short string";
      rest = {};
      return {};
    }
    std::string s(rest.substr(0, n));
    rest.remove_prefix(n);
    return s;
  }
};

// The binary content of an armoured private-key file; the armour itself is checked too.
std::string dearmour(const std::string& pem) {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string end = "-----END OPENSSH PRIVATE KEY-----\n";
  EXPECT_TRUE(pem.starts_with(begin));
  EXPECT_TRUE(pem.ends_with(end));
  std::string body;
  std::string_view rest(pem);
  rest.remove_prefix(begin.size());
  rest.remove_suffix(end.size());
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    // Full lines of 64 characters, the last one possibly shorter.
    if (!rest.empty()) {
      EXPECT_EQ(line.size(), 64u);
    } else {
      EXPECT_LE(line.size(), 64u);
    }
    body.append(line);
  }
  return unbase64(body);
}

const ed25519Key kKey{std::string(32, '\x11'), std::string(32, '\x22')};

TEST(KeyText, KeyBody) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"ssh-ed25519 AAAA me@host", "ssh-ed25519 AAAA"},
      {"  ssh-ed25519\t AAAA  ", "ssh-ed25519 AAAA"},
      {"ssh-ed25519 AAAA", "ssh-ed25519 AAAA"},
      {"ssh-ed25519-cert-v01@openssh.com AAAA a b c\n", "ssh-ed25519-cert-v01@openssh.com AAAA"},
      {"ssh-ed25519", "ssh-ed25519"},
      {" lonely ", " lonely "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keyBody(c.in), c.want) << c.in;
}

TEST(KeyText, PublicBlobAndLine) {
  const std::string blob = ed25519PublicBlob(kKey.pub);
  ASSERT_EQ(blob.size(), 51u);
  EXPECT_EQ(blob, std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + kKey.pub);
  EXPECT_EQ(sshWire("ab"), std::string("\0\0\0\x02"
                                       "ab",
                                       6));
  const std::string b64 = "AAAAC3NzaC1lZDI1NTE5AAAAICIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIi";
  EXPECT_EQ(authorizedKey(kKey.pub, ""), "ssh-ed25519 " + b64);
  EXPECT_EQ(authorizedKey(kKey.pub, "skelvane@box"), "ssh-ed25519 " + b64 + " skelvane@box");
  EXPECT_TRUE(keyComment().starts_with("skelvane"));
}

// The private section is padded with 1, 2, 3 ... up to a multiple of 8. Before padding it
// is 131 bytes plus the comment: 8+15+36+68 for the check integers and key fields, and 4 for
// the comment's length.
TEST(KeyFile, LayoutAndPadding) {
  const struct {
    size_t commentLen;
    std::string padding;
  } cases[] = {
      {0, "\x01\x02\x03\x04\x05"},  // 131 = 8*16 + 3
      {1, "\x01\x02\x03\x04"},
      {4, "\x01"},
      {5, ""},  // 136, a multiple of 8 already
      {6, "\x01\x02\x03\x04\x05\x06\x07"},
      {13, ""},
      {16, "\x01\x02\x03\x04\x05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commentLen);
    const std::string comment(c.commentLen, 'c');
    WireReader r{};
    const std::string bin = dearmour(opensshPrivateKeyFile(kKey, comment, 0xa1b2c3d4));
    r.rest = bin;
    ASSERT_TRUE(r.rest.starts_with(std::string("openssh-key-v1\0", 15)));
    r.rest.remove_prefix(15);
    EXPECT_EQ(r.str(), "none");
    EXPECT_EQ(r.str(), "none");
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.str(), ed25519PublicBlob(kKey.pub));
    const std::string section = r.str();
    EXPECT_TRUE(r.rest.empty());
    EXPECT_EQ(section.size() % 8, 0u);
    EXPECT_EQ(section.size(), 131 + c.commentLen + c.padding.size());

    WireReader s{section};
    EXPECT_EQ(s.u32(), 0xa1b2c3d4u);
    EXPECT_EQ(s.u32(), 0xa1b2c3d4u);
    EXPECT_EQ(s.str(), "ssh-ed25519");
    EXPECT_EQ(s.str(), kKey.pub);
    EXPECT_EQ(s.str(), kKey.seed + kKey.pub);
    EXPECT_EQ(s.str(), comment);
    EXPECT_EQ(std::string(s.rest), c.padding);
  }
}

TEST(KeyFile, CheckIntegersAreRandomAndRepeated) {
  auto a = marshalOpenSSHEd25519(kKey, "x");
  auto b = marshalOpenSSHEd25519(kKey, "x");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string bin = dearmour(*a);
  WireReader r{bin};
  r.rest.remove_prefix(15);
  for (int i = 0; i < 3; ++i) r.str();
  r.u32();
  r.str();
  const std::string section = r.str();
  WireReader t{section};
  const uint32_t first = t.u32();
  EXPECT_EQ(t.u32(), first);
}

struct KeyPairTest : ::testing::Test {
  sv::e2e::TempDir tmp;
  sv::Context ctx;
  std::string dir = tmp.file("state/ssh");
  int locks = 0;
  stateLock lock = [this] {
    ++locks;
    return sv::lockFile(tmp.file("state/.lock"), {ctx});
  };

  static unsigned mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  static sv::e2e::CommandResult run(std::vector<std::string> argv,
                                    std::optional<std::string> input = {}) {
    auto r = sv::e2e::runCommand({.argv = std::move(argv), .input = std::move(input)});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : sv::e2e::CommandResult{};
  }
};

TEST_F(KeyPairTest, FirstUseMakesAPairThatOpenSSHAccepts) {
  auto line = ensureKey(dir, lock);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir + "/id_ed25519"), 0600u);
  EXPECT_EQ(mode(dir + "/id_ed25519.pub"), 0644u);
  EXPECT_EQ(readFile(dir + "/id_ed25519.pub"), *line + "\n");
  EXPECT_TRUE(line->starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI"));
  EXPECT_TRUE(line->ends_with(" " + keyComment()));

  // OpenSSH reads the public half out of our private file, comment included.
  auto pub = run({"ssh-keygen", "-y", "-f", dir + "/id_ed25519"});
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(pub.out, *line + "\n");

  // Its fingerprint is the SHA-256 of the blob we wrote.
  const std::string blob = unbase64(keyBody(*line).substr(12));
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), d);
  std::string fp(4 * ((sizeof d + 2) / 3) + 1, '\0');
  fp.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(fp.data()), d, sizeof d)));
  while (fp.ends_with('=')) fp.pop_back();
  auto listed = run({"ssh-keygen", "-l", "-f", dir + "/id_ed25519"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "256 SHA256:" + fp + " " + keyComment() + " (ED25519)\n");

  // And the seed really is the private half of that public key: a signature made with the
  // private file checks against the public line.
  const std::string data = "signed by skelvane\n";
  auto sig = run({"ssh-keygen", "-Y", "sign", "-q", "-f", dir + "/id_ed25519", "-n", "test"}, data);
  ASSERT_EQ(sig.status, 0) << sig.err;
  std::ofstream(tmp.file("data.sig")) << sig.out;
  std::ofstream(tmp.file("allowed")) << "me " << keyBody(*line) << "\n";
  auto check = run({"ssh-keygen", "-Y", "verify", "-f", tmp.file("allowed"), "-I", "me", "-n",
                    "test", "-s", tmp.file("data.sig")},
                   data);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(KeyPairTest, AnExistingPairIsKeptAndTightened) {
  auto first = ensureKey(dir, lock);
  ASSERT_TRUE(first) << first.error().message();
  const std::string priv = readFile(dir + "/id_ed25519");
  ASSERT_EQ(chmod((dir + "/id_ed25519").c_str(), 0644), 0);
  auto again = ensureKey(dir, lock);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(readFile(dir + "/id_ed25519"), priv);
  EXPECT_EQ(mode(dir + "/id_ed25519"), 0600u);
  EXPECT_EQ(locks, 1);  // only making a pair takes the lock
}

TEST_F(KeyPairTest, AMissingHalfMakesANewPair) {
  auto first = ensureKey(dir, lock);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(unlink((dir + "/id_ed25519").c_str()), 0);
  auto second = ensureKey(dir, lock);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(keyBody(*second), keyBody(*first));
  EXPECT_EQ(readFile(dir + "/id_ed25519.pub"), *second + "\n");

  ASSERT_EQ(unlink((dir + "/id_ed25519.pub").c_str()), 0);
  auto third = ensureKey(dir, lock);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_NE(keyBody(*third), keyBody(*second));
  auto pub = run({"ssh-keygen", "-y", "-f", dir + "/id_ed25519"});
  EXPECT_EQ(pub.out, *third + "\n");
}

TEST_F(KeyPairTest, APairMadeWhileWaitingForTheLockIsUsed) {
  // Another run makes the pair while this one waits: what it finds under the lock wins.
  sv::e2e::TempDir other;
  auto theirs = ensureKey(other.path(), [&] { return sv::lockFile(other.file(".lock"), {ctx}); });
  ASSERT_TRUE(theirs);
  stateLock racing = [&]() -> sv::Result<sv::FileLock> {
    EXPECT_FALSE(sv::ensurePrivateDir(dir));
    std::ofstream(dir + "/id_ed25519") << readFile(other.file("id_ed25519"));
    std::ofstream(dir + "/id_ed25519.pub") << readFile(other.file("id_ed25519.pub"));
    return sv::lockFile(tmp.file("state/.lock"), {ctx});
  };
  auto line = ensureKey(dir, racing);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, *theirs);
  EXPECT_EQ(readFile(dir + "/id_ed25519"), readFile(other.file("id_ed25519")));
}

TEST_F(KeyPairTest, ALockErrorMakesNothing) {
  auto line = ensureKey(dir, [] { return sv::Result<sv::FileLock>(sv::Error::make("no lock")); });
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(), "no lock");
  EXPECT_EQ(access(dir.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace skelvane
