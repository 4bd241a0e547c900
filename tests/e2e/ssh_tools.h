// The OpenSSH tools as tests of the devserver's SSH side use them: keys made with
// ssh-keygen, certificates read back with ssh-keygen -L, and logins with plain ssh.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {

// Runs argv with a small environment of its own: PATH, HOME in dir, and TZ=UTC so that
// ssh-keygen -L writes times in UTC. Fails the test when it cannot be started.
CommandResult runTool(const TempDir& dir, const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fresh Ed25519 key pair at dir/name and dir/name.pub; answers the private key's path.
std::string makeKey(const TempDir& dir, const std::string& name);

// The "type base64" of an OpenSSH public-key or certificate file, without its comment.
std::string keyBody(const std::string& file);

// "SHA256:..." of a public key file, as ssh-keygen -l shows it.
std::string fingerprint(const TempDir& dir, const std::string& pubFile);

// The login name sessions of a devserver run as: skelvane-sandbox when the tests run as root,
// else the tests' own account.
std::string expectedLoginUser();

// Whether Debian's sshd is installed, which logins need.
bool haveSshd();

}  // namespace sv::e2e
