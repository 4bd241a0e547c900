/*
 * Runs the OpenSSH command-line tools for tests and cuts their output down to the parts worth
 * comparing. Key making and fingerprints go through runTool and its fixed environment, so the
 * developer's own settings stay out, while keyBody reads its file directly.
 */
#include "tests/e2e/ssh_tools.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sv::e2e {

CommandResult runTool(const TempDir& dir, const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout) {
  auto r = runCommand({.argv = argv,
                       .env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + dir.path(), "TZ=UTC",
                               "LANG=C.UTF-8"},
                       .input = std::nullopt,
                       .timeout = timeout});
  EXPECT_TRUE(r) << argv[0] << ": " << r.error().message();
  // A tool that could not be started yields the default result, whose status of -1 matches no exit
  // code.
  return r ? *r : CommandResult{};
}

std::string makeKey(const TempDir& dir, const std::string& name) {
  std::string path = dir.file(name);
  auto r = runTool(dir, {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

std::string keyBody(const std::string& file) {
  std::ifstream in(file);
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

std::string fingerprint(const TempDir& dir, const std::string& pubFile) {
  auto r = runTool(dir, {"ssh-keygen", "-l", "-f", pubFile});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream words(r.out);
  std::string bits, fp;
  // ssh-keygen -l prints the key size first and the fingerprint second, as in "256 SHA256:... name
  // (ED25519)".
  words >> bits >> fp;
  return fp;
}

std::string expectedLoginUser() {
  if (geteuid() == 0) return "skelvane-sandbox";
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

bool haveSshd() {
  return access("/usr/sbin/sshd", X_OK) == 0;
}

}  // namespace sv::e2e
