/*
 * Brings a sandbox's home directory in line with the vault: writes the files and variables that
 * apply to the machine, takes back those that no longer do, and records the outcome. applyVault
 * gathers the items and finds the home, then writeVault does the work through HomeWriter, which
 * goes from one open directory to the next instead of using whole paths. The machine's state
 * remembers a digest of each file written, and the next run uses it to tell the vault's own files
 * from ones changed since. One file's failure does not stop the others.
 */
#include "devserver/vault/apply.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/core/confined_path.h"
#include "devserver/core/digest.h"
#include "devserver/core/ids.h"
#include "devserver/core/store.h"
#include "devserver/machines/lookup.h"

namespace devserver {

// hookProfile looks for this exact text to see whether a profile is already hooked. Change a
// character and profiles hooked earlier get a second copy appended.
const char* const kProfileHook =
    "# Variables from the skelvane vault, written at every boot, resume and push\n"
    "if [ -r \"$HOME/.skelvane/vault.env\" ]; then . \"$HOME/.skelvane/vault.env\"; fi\n";

namespace {

// A file the vault wrote is at most the vault's whole size; anything much larger was not.
constexpr off_t kMaxReadBack = 4 << 20;
// What bash -l reads in the home: the first of these that is there.
constexpr const char* kProfiles[] = {".bash_profile", ".bash_login", ".profile"};

// Empty parts are dropped, so "a//b/" gives a and b, and "" gives nothing.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Where a walk got to: the directory, or why it stopped (missing: a part is not there).
struct Reached {
  // Holds a directory only when the whole walk succeeded; otherwise why says what stopped it.
  Fd dir;
  std::string why;
  bool missing = false;
};

// Why name in dir cannot be opened as a directory, errno e being what opening it said.
std::string whyNot(int dir, const std::string& name, const std::string& shown, int e) {
  struct stat st;
  // Looks at the entry itself because the open's errno does not tell a link from a plain file
  // clearly. e is passed in since this call may overwrite errno.
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return shown + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return shown + " is not a directory";
  }
  return fmt::format("{}: {}", shown, std::strerror(e));
}

// Works relative to open directories, so swapping a parent directory for a link midway does not
// redirect a later step. Reasons come back as text, and an empty string means success.
class HomeWriter {
 public:
  explicit HomeWriter(std::optional<LoginAccount> owner) : owner_(std::move(owner)) {}

  // Opens the directories parts lead to from start, one at a time and never through a link,
  // making those that are missing when make is set. shown is how start is named in reasons.
  Reached walk(int start, const std::string& shown, const std::vector<std::string>& parts,
               bool make) const {
    // A duplicate, so the caller's descriptor stays open and usable for further walks. With no
    // parts, the result is start itself under a new descriptor.
    Fd at(dup(start));
    std::string where = shown;
    for (const auto& part : parts) {
      where += (where.ends_with('/') ? "" : "/") + part;
      int fd = openDir(at.get(), part);
      if (fd < 0 && errno == ENOENT && make) {
        // EEXIST is no failure: something else made the entry in the meantime, and the open that
        // follows decides whether it is a usable directory.
        if (mkdirat(at.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
          return {Fd(), fmt::format("{}: {}", where, std::strerror(errno))};
        fd = openDir(at.get(), part);
        if (fd >= 0 && !own(fd)) {
          close(fd);
          return {Fd(), fmt::format("{}: cannot hand it to the sandbox's account", where)};
        }
      }
      if (fd < 0) {
        // Saved at once, since later calls may change errno. ENOENT sets missing, which lets a
        // caller who is only removing things treat an absent directory as nothing to do.
        int e = errno;
        return {Fd(), whyNot(at.get(), part, where, e), e == ENOENT};
      }
      at = Fd(fd);
    }
    return {std::move(at), "", false};
  }

  // Replaces name in dir whole with content, owner-only: written aside and renamed over it,
  // so a link standing there is replaced, never followed. Answers why it failed, or nothing.
  std::string write(int dir, const std::string& name, const std::string& content,
                    const std::string& shown) const {
    // Made in the target's own directory, so the rename stays within one filesystem and swaps the
    // file in a single step. O_EXCL refuses a name that already exists.
    std::string tmp = ".vault-" + newBase32Id("", 12) + ".tmp";
    int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fmt::format("{}: {}", shown, std::strerror(errno));
    Fd file(fd);
    // Owner and mode are settled before any content goes in, so the file is never readable more
    // widely. The fchmod makes the mode exactly 0600 whatever the umask took away at creation.
    bool ok = own(fd) && fchmod(fd, 0600) == 0;
    // A write may take only part of the content, so the loop carries on from done until all of it
    // is in.
    for (size_t done = 0; ok && done < content.size();) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    int e = errno;
    // A delayed write error can surface at close, so a failed close counts as a failed write and
    // the old file stays in place. release() hands the descriptor over so that it is not closed
    // twice.
    if (close(file.release()) != 0 && ok) {
      ok = false;
      e = errno;
    }
    if (ok && renameat(dir, tmp.c_str(), dir, name.c_str()) == 0) return "";
    if (ok) e = errno;
    // Any failure takes the temporary file away again; e already holds the reason, so this call
    // cannot spoil it.
    unlinkat(dir, tmp.c_str(), 0);
    if (e == EISDIR || e == ENOTEMPTY || e == EEXIST) return shown + " is a directory";
    return fmt::format("{}: {}", shown, std::strerror(e));
  }

  // What name in dir holds, when it is a regular file (not a link) of reasonable size.
  static std::optional<std::string> readBack(int dir, const std::string& name) {
    // O_NONBLOCK keeps a FIFO under this name from hanging the open. The type and size checks
    // below then look at what was opened, not at the name again.
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Fd file(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxReadBack)
      return std::nullopt;
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

  // Makes login shells read the variables' file: the profile bash -l reads gets the hook
  // unless it has it; with none, .profile is made with it. Answers why it failed, or nothing.
  std::string hookProfile(int home) const {
    // The first profile that exists settles the matter, because bash reads no later one; only
    // ENOENT moves on to the next.
    for (const char* profile : kProfiles) {
      struct stat st;
      if (fstatat(home, profile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fmt::format("~/{}: {}", profile, std::strerror(errno));
      }
      auto text = S_ISREG(st.st_mode) ? readBack(home, profile) : std::nullopt;
      if (!text)
        return fmt::format("~/{} is not a regular file, so login shells do not see the variables",
                           profile);
      if (text->find(kProfileHook) != std::string::npos) return "";
      // Appends instead of replacing, so the user's own lines, owner and mode stay as they are.
      int fd = openat(home, profile, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return fmt::format("~/{}: {}", profile, std::strerror(errno));
      Fd file(fd);
      // Without the newline, a last line "export A=1" would run into the hook's "#" and change the
      // value of A.
      std::string add = text->empty() || text->ends_with('\n') ? "" : "\n";
      add += kProfileHook;
      if (::write(fd, add.data(), add.size()) != static_cast<ssize_t>(add.size()))
        return fmt::format("~/{}: {}", profile, std::strerror(errno));
      return "";
    }
    return write(home, ".profile", kProfileHook, "~/.profile");
  }

 private:
  static int openDir(int dir, const std::string& name) {
    int fd;
    do {
      fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // With no owner given, files stay with the account the devserver runs as, and that counts as
  // success.
  bool own(int fd) const { return !owner_ || fchown(fd, owner_->uid, owner_->gid) == 0; }

  std::optional<LoginAccount> owner_;
};

// A shell word that stands for text exactly, whatever it holds (but NUL).
std::string singleQuoted(const std::string& text) {
  std::string out = "'";
  // Only a single quote needs care inside single quotes: close, add an escaped quote, open again.
  // it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Each variable is exported, so programs started from the login shell inherit it too.
std::string envFileText(const std::vector<std::pair<std::string, std::string>>& env) {
  std::string text =
      "# Written by the vault at every boot, resume and push; edits here are lost.\n";
  for (const auto& [name, value] : env)
    text += fmt::format("export {}={}\n", name, singleQuoted(value));
  return text;
}

}  // namespace

// Failing to open the sandbox or reach the home ends the run with state untouched, so a later run
// still knows what the vault wrote. Later failures are collected and joined into rec.error while
// the rest goes on.
VaultAppliedRecord writeVault(const VaultHome& home, const VaultWrite& w, MachineVaultState& state,
                              sv::Time at) {
  VaultAppliedRecord rec;
  rec.at = at;
  std::vector<std::string> failures;
  HomeWriter writer(home.owner);
  Fd sandbox(open(home.sandboxDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sandbox) {
    rec.error = fmt::format("cannot open the sandbox's directory: {}", std::strerror(errno));
    return rec;
  }
  // The home is walked from the sandbox's directory: with /s/m1 and /s/m1/home/u, the parts are
  // home and u. Missing ones are made.
  Reached homeDir =
      writer.walk(sandbox.get(), "/",
                  split(home.home.lexically_relative(home.sandboxDir).generic_string()), true);
  if (!homeDir.dir) {
    rec.error = "cannot reach the home directory: " + homeDir.why;
    return rec;
  }
  int h = homeDir.dir.get();

  // written becomes the new state.files. wanted also holds paths whose write failed, which keeps
  // the removal pass below from deleting their earlier version.
  std::map<std::string, std::string> written;
  std::set<std::string> wanted;
  for (const auto& [path, content] : w.files) {
    wanted.insert(path);
    auto parts = split(path);
    // Needs a path with at least one part; back() on an empty list is undefined.
    std::string name = parts.back();
    parts.pop_back();
    Reached dir = writer.walk(h, "~/", parts, true);
    std::string why = dir.dir ? writer.write(dir.dir.get(), name, content, "~/" + path) : dir.why;
    if (!why.empty()) {
      failures.push_back(fmt::format("cannot write ~/{}: {}", path, why));
      // Still the vault's to take away later, if it wrote it before.
      if (auto before = state.files.find(path); before != state.files.end())
        written.insert(*before);
      continue;
    }
    std::string digest = sha256Hex(content);
    written[path] = digest;
    rec.files.push_back({path, digest});
  }

  // Takes back files the vault wrote earlier but no longer holds. A file is removed only if its
  // content still has the recorded digest; one that was changed or replaced is reported as kept
  // and drops out of the state, so later runs leave it alone.
  for (const auto& [path, digest] : state.files) {
    if (wanted.contains(path)) continue;
    auto parts = split(path);
    std::string name = parts.back();
    parts.pop_back();
    // Does not make directories, as there is no point creating one just to look for a file to
    // remove. A missing directory means the file is gone already.
    Reached dir = writer.walk(h, "~/", parts, false);
    if (!dir.dir) {
      if (!dir.missing) rec.kept.push_back({path, dir.why});
      continue;
    }
    struct stat st;
    if (fstatat(dir.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto text = HomeWriter::readBack(dir.dir.get(), name);
    if (!text) {
      rec.kept.push_back({path, "no longer the regular file the vault wrote"});
    } else if (sha256Hex(*text) != digest) {
      rec.kept.push_back({path, "changed in the sandbox since the vault wrote it"});
    } else if (unlinkat(dir.dir.get(), name.c_str(), 0) != 0) {
      failures.push_back(fmt::format("cannot remove ~/{}: {}", path, std::strerror(errno)));
      // Stays on record, so the next run tries the removal again.
      written[path] = digest;
    } else {
      rec.removed.push_back(path);
    }
  }
  // Has to wait until here: the loop above still walks the old map.
  state.files = std::move(written);

  if (!w.env.empty() || state.envFile) {
    // The vault's directory is made only when there are variables to write, not for taking the old
    // file away.
    Reached own = writer.walk(h, "~/", {std::string(kVaultOwnDir)}, !w.env.empty());
    std::string envShown = fmt::format("~/{}/{}", kVaultOwnDir, kVaultEnvFile);
    std::string why;
    if (w.env.empty()) {
      if (own.dir && unlinkat(own.dir.get(), std::string(kVaultEnvFile).c_str(), 0) != 0 &&
          errno != ENOENT)
        why = fmt::format("cannot remove {}: {}", envShown, std::strerror(errno));
      // A failed unlink leaves the flag set, so the next run tries again even with no variables.
      state.envFile = !why.empty();
    } else {
      why = own.dir ? writer.write(own.dir.get(), std::string(kVaultEnvFile), envFileText(w.env),
                                   envShown)
                    : own.why;
      // The hook comes after the file it reads, and is tried only once that file is in place.
      if (why.empty()) why = writer.hookProfile(h);
      if (why.empty()) {
        // The record lists names only; the values stay out of it.
        for (const auto& [name, _] : w.env) rec.env.push_back(name);
        state.envFile = true;
      } else {
        why = "cannot write the variables: " + why;
      }
    }
    if (!why.empty()) failures.push_back(why);
  }

  for (const auto& f : failures) rec.error += (rec.error.empty() ? "" : "; ") + f;
  return rec;
}

// Reads and changes the state, so it must run under the store's lock. The returned reference
// points into that state, not to a copy.
const VaultAppliedRecord& applyVault(State& st, int64_t userId, const MachineRecord& m,
                                     TimePoint now) {
  MachineVaultState& mine = st.vault.machines[m.id];
  VaultWrite w;
  for (const VaultItem* item : itemsFor(st.vault, userId, m)) {
    if (item->kind == kEnvKind)
      w.env.emplace_back(item->name, item->value);
    else
      w.files.emplace_back(item->path, item->value);
  }
  // Orders by path, so files are written and recorded in the same order however the items were
  // listed.
  std::sort(w.files.begin(), w.files.end());
  VaultAppliedRecord rec;
  rec.at = sv::fromSystemClock(now);
  // Nothing to write and nothing to take away: the sandbox's files are not touched at all.
  if (w.env.empty() && w.files.empty() && mine.files.empty() && !mine.envFile) {
    mine.applied = rec;
    return *mine.applied;
  }
  auto home = st.vault.homeFinder ? st.vault.homeFinder(m, st.files)
                                  : sv::Result<VaultHome>(sv::Error::make("no sandbox files"));
  // No home means nothing was written, so mine.files and mine.envFile stay as they were for the
  // next attempt.
  if (!home) {
    rec.error = "cannot reach the sandbox's files: " + home.error().message();
    mine.applied = rec;
  } else {
    mine.applied = writeVault(*home, w, mine, rec.at);
  }
  return *mine.applied;
}

// The finder keeps a reference to access, which must outlive it.
VaultHomeFinder vaultHomeFinder(SshAccess& access) {
  return [&access](const MachineRecord& m, const SandboxFiles& files) -> sv::Result<VaultHome> {
    auto account = access.commandAccount();
    if (!account) return account.error();
    // Which preparation runs depends on whether there is an account to run commands as. An
    // sv::Error tests true when it holds a failure, so ready being true means it went wrong.
    sv::Error ready = *account ? access.prepareSandbox(m, files, **account) : ensureFiles(m, files);
    if (ready) return ready;
    auto dir = files.machineDir(m.id);
    if (!dir) return dir.error();
    // The account goes along as the files' owner; when it is empty, HomeWriter changes no
    // ownership.
    return VaultHome{*dir, access.homeOf(m), *account};
  };
}

}  // namespace devserver
