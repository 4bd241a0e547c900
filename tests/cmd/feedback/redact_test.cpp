#include "cmd/skelvane/feedback/redact.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "internal/utf8.h"

namespace skelvane {
namespace {

struct RedactCase {
  std::string in, want;
};

template <size_t N>
void expectAll(const RedactCase (&cases)[N]) {
  for (const RedactCase& c : cases) EXPECT_EQ(redactSensitive(c.in), c.want) << "input: " << c.in;
}

TEST(Redact, CredentialsInURLsAndHeaders) {
  const RedactCase cases[] = {
      {"git clone https://alice:s3cret@github.com/x.git",
       "git clone https://[REDACTED]@github.com/x.git"},
      {"postgres://app:pw@db:5432/app", "postgres://[REDACTED]@db:5432/app"},
      // Without a password there is nothing to hide.
      {"ssh://git@gitlab/repo", "ssh://git@gitlab/repo"},
      // A password with no user name is still a password.
      {"redis://:pw@cache:6379/0", "redis://[REDACTED]@cache:6379/0"},
      {"x://:@host", "x://:@host"},
      {"curl -H 'Authorization: Bearer abcdefgh'", "curl -H 'Authorization: Bearer [REDACTED]'"},
      {"Authorization: Bearer abc.def_ghi~jkl", "Authorization: Bearer [REDACTED]"},
      {"auth: bearer   0123456789", "auth: Bearer [REDACTED]"},
      {"Bearer abcdefg", "Bearer abcdefg"},
      {"unbearer abcdefghij", "unbearer abcdefghij"},
      {"curl -H 'Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l'",
       "curl -H 'Authorization: Basic [REDACTED]'"},
      {"proxy-authorization: basic dTpw", "proxy-authorization: Basic [REDACTED]"},
      {R"({"Authorization": "Basic dTpwYXNz"})", R"({"Authorization": "Basic [REDACTED]"})"},
      // Without the header the word is just a word.
      {"basic authentication fails", "basic authentication fails"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0",
       "jwt [REDACTED_JWT]"},
      // Each part of a token has its own floor.
      {"eyJ0123456789.0123456789.abcde", "[REDACTED_JWT]"},
      {"eyJ012345678.0123456789.abcde", "eyJ012345678.0123456789.abcde"},
      {"eyJ0123456789.012345678.abcde", "eyJ0123456789.012345678.abcde"},
      {"eyJ0123456789.0123456789.abcd", "eyJ0123456789.0123456789.abcd"},
  };
  expectAll(cases);
}

TEST(Redact, TokensByPrefix) {
  const RedactCase cases[] = {
      {"key svk_0123456789abcdefXYZ used", "key [REDACTED_KEY] used"},
      {"svat_0123456789abcdef", "[REDACTED_KEY]"},
      {"svk_0123456789abcde", "svk_0123456789abcde"},  // 15 after the prefix
      {"vsa_abcdefghijklmnopqrstuvwxyz234567", "[REDACTED_KEY]"},
      {"vsa_abcdefghijklmno", "vsa_abcdefghijklmno"},
      {"svabcde_0123456789abcdef", "svabcde_0123456789abcdef"},  // five letters
      {"xsvk_0123456789abcdef", "xsvk_0123456789abcdef"},        // no word boundary
      {"sk_live_abcdef", "[REDACTED_KEY]"},
      {"sk_live_abcde", "sk_live_abcde"},
      {"sk_test_123456", "[REDACTED_KEY]"},
      {"whsec_abcdef", "[REDACTED_KEY]"},
      {"ghp_abcdef", "[REDACTED_KEY]"},
      {"gho_abcdef", "[REDACTED_KEY]"},
      {"ghs_abcdef", "[REDACTED_KEY]"},
      {"ghu_abcdefgh", "[REDACTED_KEY]"},
      {"ghr_abcdefgh", "[REDACTED_KEY]"},
      {"ghx_abcdefgh", "ghx_abcdefgh"},
      {"glpat-xYz12_AbC-9", "[REDACTED_KEY]"},
      {"github_pat_11ABC_def", "[REDACTED_KEY]"},
      {"npm_abcdef", "[REDACTED_KEY]"},
      {"AIzaSyabcdef", "[REDACTED_KEY]"},
      {"xoxb-123456", "[REDACTED_KEY]"},
      {"xoxp-123-456-abc", "[REDACTED_KEY]"},
      {"xoxB-123456", "xoxB-123456"},
      {"sk-proj-abcdefghijklmnop", "[REDACTED_KEY]"},
      {"sk-abcdefghijklmnop", "[REDACTED_KEY]"},
      {"sk-abcdefghijklmno", "sk-abcdefghijklmno"},  // 15 after the prefix
      {"id AKIAIOSFODNN7EXAMPLE.", "id [REDACTED_KEY]."},
      {"temporary ASIAIOSFODNN7EXAMPLE", "temporary [REDACTED_KEY]"},
      {"AKIA12345678901", "AKIA12345678901"},
      {"AKIAiosfodnn7example", "AKIAiosfodnn7example"},
  };
  expectAll(cases);
}

TEST(Redact, AWSSecretKeysAfterTheirID) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const RedactCase cases[] = {
      {"AKIAIOSFODNN7EXAMPLE " + secret, "[REDACTED_KEY] [REDACTED_KEY]"},
      {"ASIAIOSFODNN7EXAMPLE," + secret + ",us-east-1", "[REDACTED_KEY],[REDACTED_KEY],us-east-1"},
      {"AWS Access Key ID [None]: AKIAIOSFODNN7EXAMPLE\nAWS Secret Access Key [None]: " + secret,
       "AWS Access Key ID [None]: [REDACTED_KEY]\nAWS Secret Access Key [None]: [REDACTED_KEY]"},
      // Two IDs before the secret: both go.
      {"AKIAIOSFODNN7EXAMPLE or ASIAIOSFODNN7EXAMPLE: " + secret,
       "[REDACTED_KEY] or [REDACTED_KEY]: [REDACTED_KEY]"},
      // Only a word of exactly 40 such characters is a secret key.
      {"AKIAIOSFODNN7EXAMPLE " + secret + "x", "[REDACTED_KEY] " + secret + "x"},
      {"AKIAIOSFODNN7EXAMPLE " + secret.substr(1), "[REDACTED_KEY] " + secret.substr(1)},
      // Without an ID before it, a 40-character word is not taken for one.
      {"commit " + secret, "commit " + secret},
      {secret + " AKIAIOSFODNN7EXAMPLE", secret + " [REDACTED_KEY]"},
      // Nor far after it.
      {"AKIAIOSFODNN7EXAMPLE " + std::string(100, '.') + " " + secret,
       "[REDACTED_KEY] " + std::string(100, '.') + " " + secret},
  };
  expectAll(cases);
}

TEST(Redact, PrivateKeyBlocksGoWhole) {
  const std::string body =
      "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "QyNTUxOQAAACDy0jRqW3bUiX5vF4sdp0kDl7x2AAAAAtzc2gtZWQyNTUxOQAAACB=\n";
  const RedactCase cases[] = {
      {"key:\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + body +
           "-----END OPENSSH PRIVATE KEY-----\nthen ssh failed",
       "key:\n[REDACTED_PRIVATE_KEY]\nthen ssh failed"},
      {"-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: "
       "AES-128-CBC,0F\r\n\r\n" +
           body + "-----END RSA PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"-----BEGIN EC PRIVATE KEY-----\n" + body + "-----END EC PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"-----BEGIN PRIVATE KEY-----" + body + "-----END PRIVATE KEY----- and",
       "[REDACTED_PRIVATE_KEY] and"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + body + "-----END ENCRYPTED PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + body + "-----END PGP PRIVATE KEY BLOCK-----",
       "[REDACTED_PRIVATE_KEY]"},
      // Two keys are two markers, and what lies between them stays.
      {"-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\nand\n"
       "-----BEGIN RSA PRIVATE KEY-----\nBBBB\n-----END RSA PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]\nand\n[REDACTED_PRIVATE_KEY]"},
      // A key cut short: everything after its first line may be key.
      {"pasted:\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + "(cut)",
       "pasted:\n[REDACTED_PRIVATE_KEY]"},
      // Public keys and certificates are no secret.
      {"-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
  };
  expectAll(cases);
}

TEST(Redact, AssignmentsToSecretKeys) {
  const RedactCase cases[] = {
      {"API_KEY=abcd1234", "API_KEY=[REDACTED]"},
      {"export MY_API-KEY = \"abcd\" # note", "export MY_API-KEY = [REDACTED] # note"},
      {"db_password : 'hunter22'", "db_password : [REDACTED]"},
      {"token=\"abcd\"", "token=[REDACTED]"},
      // A quoted value goes whole, blanks and all, up to its closing quote.
      {"PASSWORD: \"quoted pass\" next", "PASSWORD: [REDACTED] next"},
      {"secret='a b, c;d' next", "secret=[REDACTED] next"},
      {R"(pwd="a\"b c" next)", "pwd=[REDACTED] next"},
      {R"({"password": "hunter 22", "user": "bob"})", R"({"password": [REDACTED], "user": "bob"})"},
      {R"({'api_key': 'abcd'})", R"({'api_key': [REDACTED]})"},
      // An unclosed quote ends nowhere: the value is the word after it.
      {"password=\"abcd efgh\nnext\"", "password=[REDACTED] efgh\nnext\""},
      {"token=\"abc\"", "token=\"abc\""},
      {"PASSWD=abcd", "PASSWD=[REDACTED]"},
      {"private-key: abcd", "private-key: [REDACTED]"},
      {"privatekey=abcd", "privatekey=[REDACTED]"},
      {"pwd=abcd", "pwd=[REDACTED]"},
      {"client_secret=abcdef", "client_secret=[REDACTED]"},
      {"token=abc", "token=abc"},
      // The value ends at a blank, quote, comma, semicolon or ampersand.
      {"password=abcd efgh", "password=[REDACTED] efgh"},
      {"Token: abcd, next", "Token: [REDACTED], next"},
      {"secret=abcd;rest", "secret=[REDACTED];rest"},
      {"?token=abcdef&page=2", "?token=[REDACTED]&page=2"},
      {"pwd=ab&x=1234", "pwd=ab&x=1234"},
      // Characters are code points: three accented letters stay, four go.
      {"pwd=ééé", "pwd=ééé"},
      {"pwd=éééé", "pwd=[REDACTED]"},
      // Case folding is ASCII only: the Kelvin sign is not a k.
      {"to\u212Aen=abcdefgh", "to\u212Aen=abcdefgh"},
      {"no key here: value", "no key here: value"},
  };
  expectAll(cases);
}

TEST(Redact, AddressesAndHomeDirectories) {
  const RedactCase cases[] = {
      {"mail bob.smith+x@mail.example.co.uk now", "mail [REDACTED_EMAIL] now"},
      {"a@b.c", "a@b.c"},
      {"/home/alice/project", "~/project"},
      {"/Users/bob.smith/Documents/x", "~/Documents/x"},
      {"/homes/alice", "/homes/alice"},
      {"cd /root/project", "cd ~/project"},
      {"HOME=/root", "HOME=~"},
      {"/rootfs/x", "/rootfs/x"},
      {"C:\\Users\\Bob\\x", "~\\x"},
      {"D:/Users\\Bob", "~"},
      // Rule 10 meets the forward-slash form first.
      {"C:/Users/Bob/x", "C:~/x"},
      {"c:\\Users\\Bob", "c:\\Users\\Bob"},
  };
  expectAll(cases);
}

TEST(Redact, PublicIPv4AddressesOnly) {
  const RedactCase cases[] = {
      {"8.8.8.8", "[REDACTED_IP]"},
      {"from 203.0.113.7:443", "from [REDACTED_IP]:443"},
      {"10.1.2.3", "10.1.2.3"},
      {"127.0.0.1", "127.0.0.1"},
      {"169.254.1.1", "169.254.1.1"},
      {"192.168.0.10", "192.168.0.10"},
      {"172.16.0.0", "172.16.0.0"},
      {"172.31.255.255", "172.31.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"172.32.0.1", "[REDACTED_IP]"},
      {"172.15.255.255", "[REDACTED_IP]"},
      {"169.253.1.1", "[REDACTED_IP]"},
      {"192.169.0.1", "[REDACTED_IP]"},
      {"11.0.0.1", "[REDACTED_IP]"},
      {"0.0.0.1", "[REDACTED_IP]"},
      {"255.255.255.255", "[REDACTED_IP]"},
      {"999.1.1.1", "999.1.1.1"},
      {"1.256.1.1", "1.256.1.1"},
      {"010.1.1.1", "010.1.1.1"},
      {"1.2.3.04", "1.2.3.04"},
      {"1.2.3.4.5", "[REDACTED_IP].5"},
      {"v1.2.3", "v1.2.3"},
      {"a1.2.3.4", "a1.2.3.4"},
  };
  expectAll(cases);
}

TEST(Redact, RulesApplyInOrderOnEachOthersOutput) {
  const RedactCase cases[] = {
      {"https://alice:pw@8.8.8.8/x", "https://[REDACTED]@[REDACTED_IP]/x"},
      // The assignment rule takes the address before the e-mail rule sees it.
      {"password=bob@example.com", "password=[REDACTED]"},
      {"email: bob@example.com", "email: [REDACTED_EMAIL]"},
      // A key's marker is itself a value of four characters or more for the assignment rule.
      {"token: svk_0123456789abcdef", "token: [REDACTED]"},
      {"id: svk_0123456789abcdef", "id: [REDACTED_KEY]"},
      {"token: eyJ0123456789.0123456789.abcde", "token: [REDACTED]"},
      {"see /home/bob/.ssh and bob@host.example.org from 8.8.4.4",
       "see ~/.ssh and [REDACTED_EMAIL] from [REDACTED_IP]"},
      // Markers and text already redacted stay as they are.
      {"[REDACTED] [REDACTED_KEY] ~ Bearer [REDACTED] token=[REDACTED] [REDACTED_IP]",
       "[REDACTED] [REDACTED_KEY] ~ Bearer [REDACTED] token=[REDACTED] [REDACTED_IP]"},
      {"[REDACTED_PRIVATE_KEY] Authorization: Basic [REDACTED] password: [REDACTED]",
       "[REDACTED_PRIVATE_KEY] Authorization: Basic [REDACTED] password: [REDACTED]"},
      {"", ""},
  };
  expectAll(cases);
}

TEST(Redact, InvalidUTF8ComesOutAsReplacementCharacters) {
  const RedactCase cases[] = {
      {"caf\xe9 ok", "caf\uFFFD ok"},
      {"pwd=\xff\xff\xff\xff", "pwd=[REDACTED]"},
      {"\xc3", "\uFFFD"},
      {"ok \uFFFD", "ok \uFFFD"},
  };
  expectAll(cases);
}

// The first n characters of a text that is easy to read back: "a" to "z" over and over.
std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(Clean, KeepsTheBeginningAndTheEndAroundTheMarker) {
  struct Split {
    size_t limit, head, tail;
  };
  const Split splits[] = {{100, 52, 35}, {200, 112, 75}, {4000, 2392, 1595}, {13, 0, 0}, {14, 0, 1}};
  for (const Split& s : splits) {
    SCOPED_TRACE(s.limit);
    const std::string exact = letters(s.limit);
    EXPECT_EQ(clean(exact, s.limit), exact);
    const std::string over = letters(s.limit + 1);
    const std::string got = clean(over, s.limit);
    EXPECT_EQ(got, over.substr(0, s.head) + "…[truncated]…" + over.substr(over.size() - s.tail));
    EXPECT_EQ(sv::runeCount(got), s.limit);
  }
}

TEST(Clean, CountsCodePoints) {
  const std::string e = "é";
  std::string title;
  for (int i = 0; i < 300; ++i) title += e;
  std::string want;
  for (int i = 0; i < 112; ++i) want += e;
  want += "…[truncated]…";
  for (int i = 0; i < 75; ++i) want += e;
  EXPECT_EQ(clean(title, 200), want);
  // Exactly the limit in two-byte characters is not cut.
  EXPECT_EQ(clean(title, 300), title);
}

TEST(Clean, TrimsRedactsAndMeasuresAfterRedaction) {
  EXPECT_EQ(clean(" \t\n\u00a0 ", 100), "");
  EXPECT_EQ(clean("", 100), "");
  EXPECT_EQ(clean("\n  it broke for bob@example.com  \n", 100), "it broke for [REDACTED_EMAIL]");
  // 108 characters that redaction brings down to 97: not cut.
  const std::string text = letters(80) + " averyveryverylongname@example.com";
  ASSERT_GT(sv::runeCount(text), 100u);
  EXPECT_EQ(clean(text, 100), letters(80) + " [REDACTED_EMAIL]");
  // Redaction may also lengthen a text past the limit; the cut comes after it.
  const std::string redacted = letters(90) + " [REDACTED_EMAIL]";
  EXPECT_EQ(clean(letters(90) + " a@b.co", 100),
            redacted.substr(0, 52) + "…[truncated]…" + redacted.substr(redacted.size() - 35));
}

TEST(Clean, ALimitTooSmallForTheMarkerKeepsTheStart) {
  EXPECT_EQ(clean("abcdefghijklmnop", 5), "abcde");
  EXPECT_EQ(clean("ééééé", 2), "éé");
}

// CPU time of this thread: unlike the wall clock, other work on the machine hardly moves it.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The least of a few runs, which is the one least disturbed.
double redactionCost(const std::string& text) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double start = cpuSeconds();
    const std::string out = redactSensitive(text);
    best = std::min(best, cpuSeconds() - start);
    EXPECT_FALSE(out.empty());
  }
  return best;
}

TEST(Redact, CostGrowsLinearlyWithTheText) {
  // Near-misses of every rule, so each pattern starts many attempts that fail late, plus
  // long runs of word characters that the key and e-mail rules must scan.
  const std::string unit =
      "token=ab user@host 1.2.3 eyJabcdefghijk.abc /home/ Bearer abc svk_abc sk-abc AKIA12 "
      "x://a:b c:\\Users\\ 8.8.8.8 pwd=\"abcd\" a@b.co " +
      std::string(200, 'w') + "_" + std::string(100, '9') + ".";
  auto text = [&](size_t size) {
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
  };
  const double small = redactionCost(text(64 << 10));
  const double large = redactionCost(text(256 << 10));
  // Four times the text: four times the work when linear, sixteen when quadratic.
  EXPECT_LT(large, 10 * small) << "64 KiB: " << small << " s, 256 KiB: " << large << " s";
}

}  // namespace
}  // namespace skelvane
