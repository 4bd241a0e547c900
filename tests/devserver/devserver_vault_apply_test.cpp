// The vault written into sandboxes by the devserver: at boot, resume and push, read back from
// the sandbox's files and through its commands' login shells; what a sandbox gets by its
// metadata; files taken away or kept; and links planted in the home never followed out of it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/devserver/vault_fixture.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using VaultApply = VaultTest;
using nlohmann::json;
using sv::testutil::readFile;
namespace fs = std::filesystem;

// The `-r` test keeps a login shell quiet when there is no vault.env to read, and `.` runs that
// file in the shell itself, so that what it sets is still there for the command that follows.
// Tests compare profiles with this text byte for byte, so it has to match what the devserver
// writes, down to the line feeds.
const char* const kHook =
    "# Variables from the skelvane vault, written at every boot, resume and push\n"
    "if [ -r \"$HOME/.skelvane/vault.env\" ]; then . \"$HOME/.skelvane/vault.env\"; fi\n";

// SHA-256 of "v1\n", as a written file's digest.
const char* const kV1Digest = "2d27fbdf4e8ca207afbfa388ca9172fbcc6c70e534af2476b3b704f87debadcf";

// With a null selector the key is left out of the body rather than sent as null. Such an item goes
// to every sandbox whose vault is on, as ALL does in the selector test.
json envItem(const std::string& value, const json& selector = nullptr) {
  json j = {{"kind", "env"}, {"value", value}};
  if (!selector.is_null()) j["selector"] = selector;
  return j;
}

// The path is relative to the sandbox user's home: `.config/tool/auth.json` is read back at `home
// / ".config/tool/auth.json"`. The selector works as it does in envItem.
json fileItem(const std::string& path, const std::string& value, const json& selector = nullptr) {
  json j = {{"kind", "file"}, {"path", path}, {"value", value}};
  if (!selector.is_null()) j["selector"] = selector;
  return j;
}

// Mode and owner of what path names itself (a link is not followed).
struct Owned {
  mode_t mode;
  uid_t uid;
  // Mode and owner are compared together, so one EXPECT_EQ covers both.
  bool operator==(const Owned&) const = default;
};

// gtest finds this when an EXPECT_EQ on Owned fails and prints the mode in octal, such as `600 uid
// 1000`, where it would otherwise dump raw bytes.
std::ostream& operator<<(std::ostream& os, const Owned& o) {
  return os << fmt::format("{:o} uid {}", o.mode, o.uid);
}

Owned ownedOf(const fs::path& path) {
  struct stat st;
  // A path that can't be examined gives mode 0 and uid -1, which equals none of the expected
  // values, so a missing file shows up as a failed comparison.
  if (lstat(path.c_str(), &st) != 0) return {0, static_cast<uid_t>(-1)};
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky: a regular file's 0100600 becomes 0600.
  return {st.st_mode & 07777, st.st_uid};
}

// Follows one sandbox through boot, stop and start, suspend and resume, then two pushes, changing
// the vault before each write. The steps build on one another: each expected list of variables is
// what the earlier steps left in the vault.
TEST_F(VaultApply, WrittenAtBootResumeAndPushAndSeenByLoginShells) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Quotes, a newline and shell syntax all arrive as they were.
  const std::string greeting = "it's \"quoted\" $HOME `date` \\n\nsecond line";
  const std::string auth = "{\"token\":\"t0k3n\"}\n";
  ASSERT_EQ(put("GREETING", envItem(greeting)).status, 201);
  ASSERT_EQ(put("auth", fileItem(".config/tool/auth.json", auth)).status, 201);
  // The items are put before the sandbox is created, so its very first boot has something to
  // write. The guest user is named here, which is why homeOf is given `ada` below.
  auto done = waitDone(create("web", {{"guestUser", "ada"}})["id"]);
  ASSERT_EQ(done["state"], "succeeded") << done;
  const std::string id = done["machine"]["id"];
  const fs::path home = homeOf(id, "ada");

  auto shown = send("GET", "/v1/machines/web/vault");
  ASSERT_EQ(shown.status, 200) << shown.text;
  // This has to hold before the comparison below, which takes `at` out of the record; with
  // `applied` null there would be no string there and the read would throw. It also shows that the
  // boot wrote the vault with no push.
  ASSERT_TRUE(shown.body["applied"].is_object()) << shown.text;
  // The raw text is compared, so the order of the keys counts and an extra field would fail. Items
  // are listed with name, kind and path but not their values; a written file is described by its
  // digest. The time is copied from the answer itself, so only its place is checked.
  EXPECT_EQ(
      shown.text,
      fmt::format(R"({{"enabled":true,"items":[{{"name":"GREETING","kind":"env"}},)"
                  R"({{"name":"auth","kind":"file","path":".config/tool/auth.json"}}],)"
                  R"("applied":{{"at":"{}","env":["GREETING"],"files":[{{"path":)"
                  R"(".config/tool/auth.json","sha256":)"
                  R"("cbacf4499d7c0a14555e61d9b5bfbed5aca3cb866a429179b5fa42dd08add6fd"}}]}}}})",
                  shown.body["applied"]["at"].get<std::string>()));

  // Owner-only, and the sandbox account's.
  const uid_t uid = sandboxUid();
  EXPECT_EQ(readFile(home / ".config/tool/auth.json"), auth);
  EXPECT_EQ(ownedOf(home / ".config/tool/auth.json"), (Owned{0600, uid}));
  EXPECT_EQ(ownedOf(home / ".config"), (Owned{0700, uid}));
  EXPECT_EQ(ownedOf(home / ".config/tool"), (Owned{0700, uid}));
  EXPECT_EQ(ownedOf(home / ".skelvane"), (Owned{0700, uid}));
  EXPECT_EQ(ownedOf(home / ".skelvane/vault.env"), (Owned{0600, uid}));
  // The whole file equals the hook, so the devserver made this .profile itself, with nothing
  // before or after it.
  EXPECT_EQ(readFile(home / ".profile"), kHook);
  EXPECT_EQ(ownedOf(home / ".profile"), (Owned{0600, uid}));
  EXPECT_EQ(envOf("web", "GREETING"), greeting);

  // A stopped sandbox is not written; its next boot takes away what was deleted meanwhile.
  ASSERT_EQ(send("DELETE", "/v1/vault/auth").status, 204);
  ASSERT_EQ(put("NEWVAR", envItem("new")).status, 201);
  ASSERT_NO_FATAL_FAILURE(change("web", "stop"));
  // Neither deleting the item nor stopping the sandbox touches the home. The file goes only with
  // the start below, which names it under `removed`.
  EXPECT_TRUE(fs::exists(home / ".config/tool/auth.json"));
  ASSERT_NO_FATAL_FAILURE(change("web", "start"));
  shown = send("GET", "/v1/machines/web/vault");
  EXPECT_EQ(shown.body["applied"],
            json::parse(fmt::format(R"({{"at":"{}","env":["GREETING","NEWVAR"],"files":[],)"
                                    R"("removed":[".config/tool/auth.json"]}})",
                                    shown.body["applied"]["at"].get<std::string>())));
  EXPECT_FALSE(fs::exists(home / ".config/tool/auth.json"));
  EXPECT_EQ(envOf("web", "NEWVAR"), "new");

  // A resume writes the values as they are then.
  ASSERT_EQ(put("GREETING", envItem("changed")).status, 200);
  // GREETING was replaced while the sandbox ran (200, where a first put gives 201). Suspending and
  // resuming is then enough to bring the new value in, without a boot or a push.
  ASSERT_NO_FATAL_FAILURE(change("web", "suspend"));
  ASSERT_NO_FATAL_FAILURE(change("web", "resume"));
  EXPECT_EQ(envOf("web", "GREETING"), "changed");

  // And a push, at once; a variable deleted is gone at the next.
  ASSERT_EQ(put("LATE", envItem("pushed")).status, 201);
  auto pushed = send("POST", "/v1/machines/web/vault");
  ASSERT_EQ(pushed.status, 200) << pushed.text;
  // The names come sorted, not in the order they were put: LATE was added last but stands between
  // GREETING and NEWVAR. `removed` is absent because this write took no file away.
  EXPECT_EQ(pushed.text,
            fmt::format(R"({{"at":"{}","env":["GREETING","LATE","NEWVAR"],"files":[]}})",
                        pushed.body["at"].get<std::string>()));
  // The push answers with the same record that is kept as the sandbox's last write.
  EXPECT_EQ(send("GET", "/v1/machines/web/vault").body["applied"], pushed.body);
  EXPECT_EQ(envOf("web", "LATE"), "pushed");
  ASSERT_EQ(send("DELETE", "/v1/vault/LATE").status, 204);
  EXPECT_EQ(push("web")["env"], json({"GREETING", "NEWVAR"}));
  // An empty optional means the login shell has no such variable, which is different from one set
  // to an empty string.
  EXPECT_FALSE(envOf("web", "LATE").has_value());
  // The profile got its hook once.
  EXPECT_EQ(readFile(home / ".profile"), kHook);
}

TEST_F(VaultApply, TheProfileLoginShellsReadGetsTheHook) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string id = devMachine({{"name", "web"}})["id"];
  // Besides checking the home's path, this runs a first command, which gives the sandbox its
  // files; the profile below is written into that home.
  ASSERT_EQ(envOf("web", "HOME"), homeOf(id).string());
  // bash -l reads the first of .bash_profile, .bash_login and .profile; this one has no line
  // feed at its end.
  const std::string own = "export FROM_PROFILE=yes";
  { std::ofstream(homeOf(id) / ".bash_profile") << own; }
  ASSERT_EQ(put("SECRET", envItem("v")).status, 201);
  EXPECT_EQ(push("web")["env"], json({"SECRET"}));
  // A second push over a profile that already has the hook must not add another; the exact
  // comparison below would show a second copy.
  EXPECT_EQ(push("web").value("error", ""), "");
  // The added line feed matters: without it the hook's first line would run on from `yes`, and as
  // `#` starts no comment in the middle of a word, FROM_PROFILE would become `yes#`.
  EXPECT_EQ(readFile(homeOf(id) / ".bash_profile"), own + "\n" + kHook);
  // A .profile made here would be of no use, since bash stops at .bash_profile.
  EXPECT_FALSE(fs::exists(homeOf(id) / ".profile"));
  EXPECT_EQ(envOf("web", "FROM_PROFILE"), "yes");
  EXPECT_EQ(envOf("web", "SECRET"), "v");
}

TEST_F(VaultApply, SelectorsPickTheSandboxesByTheirMetadata) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "red-dev"}, {"metadata", {{"team", "red"}, {"env", "dev"}}}});
  devMachine({{"name", "red-prod"}, {"metadata", {{"team", "red"}, {"env", "prod"}}}});
  devMachine({{"name", "bare"}});
  // This one has the label team=red, so only its switched-off vault keeps it out of the lists and
  // counts below.
  devMachine({{"name", "off"}, {"metadata", {{"team", "red"}}}, {"vault", false}});
  ASSERT_EQ(put("ALL", envItem("a")).status, 201);
  ASSERT_EQ(put("RED", envItem("r", {{"team", "red"}})).status, 201);
  // Every pair in a selector has to match: red-prod has team=red but env=prod, so it gets RED and
  // not RED_DEV.
  ASSERT_EQ(put("RED_DEV", envItem("rd", {{"team", "red"}, {"env", "dev"}})).status, 201);
  ASSERT_EQ(put("red-file", fileItem("red.txt", "v1\n", {{"team", "red"}})).status, 201);

  struct Case {
    std::string machine;
    // `items` is what the vault offers the sandbox, files included, and `env` only the variables a
    // push writes. Both are compared in order, with capitals before small letters, so RED_DEV
    // comes before red-file.
    std::vector<std::string> items, env;
    bool file;
  };
  const Case cases[] = {
      {"red-dev", {"ALL", "RED", "RED_DEV", "red-file"}, {"ALL", "RED", "RED_DEV"}, true},
      {"red-prod", {"ALL", "RED", "red-file"}, {"ALL", "RED"}, true},
      {"bare", {"ALL"}, {"ALL"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    auto shown = send("GET", "/v1/machines/" + c.machine + "/vault");
    ASSERT_EQ(shown.status, 200) << shown.text;
    std::vector<std::string> names;
    for (const auto& item : shown.body["items"]) names.push_back(item["name"].get<std::string>());
    EXPECT_EQ(names, c.items);
    // Nothing is written by looking.
    EXPECT_TRUE(shown.body["applied"].is_null()) << shown.text;
    auto applied = push(c.machine);
    EXPECT_EQ(applied["env"], json(c.env));
    EXPECT_EQ(applied["files"].size(), c.file ? 1u : 0u) << applied;
    // All three variables are looked up in every sandbox, so one that arrives where its selector
    // doesn't match fails as surely as one that is missing.
    for (const auto& name : {"ALL", "RED", "RED_DEV"}) {
      bool wanted = std::find(c.env.begin(), c.env.end(), name) != c.env.end();
      EXPECT_EQ(envOf(c.machine, name).has_value(), wanted) << name;
    }
  }
  // The counts of sandboxes each item reaches; a sandbox with the vault off is none of them.
  std::map<std::string, int> counts;
  auto list = send("GET", "/v1/vault");
  for (const auto& item : list.body["items"])
    counts[item["name"].get<std::string>()] = item["machines"].get<int>();
  // ALL reaches three of the four sandboxes. RED would count three instead of two if the one with
  // its vault off were included.
  EXPECT_EQ(counts,
            (std::map<std::string, int>{{"ALL", 3}, {"RED", 2}, {"RED_DEV", 1}, {"red-file", 2}}));

  auto off = send("GET", "/v1/machines/off/vault");
  EXPECT_EQ(off.text, R"({"enabled":false,"items":[],"applied":null})");
  auto refused = send("POST", "/v1/machines/off/vault");
  EXPECT_EQ(refused.status, 409) << refused.text;
  EXPECT_EQ(refused.body["error"]["code"], "failed_precondition");
  EXPECT_EQ(refused.body["error"]["message"],
            "the vault is off for sandbox off; it gets no vault items");

  // A new selector moves the item at the next push.
  ASSERT_EQ(send("PATCH", "/v1/vault/RED_DEV", R"({"selector":{"env":"prod"}})").status, 200);
  // The push also takes away a variable the sandbox already had: RED_DEV was written to red-dev in
  // the loop above and is gone from its shells after this.
  EXPECT_EQ(push("red-dev")["env"], json({"ALL", "RED"}));
  EXPECT_FALSE(envOf("red-dev", "RED_DEV").has_value());
  EXPECT_EQ(push("red-prod")["env"], json({"ALL", "RED", "RED_DEV"}));
}

TEST_F(VaultApply, OnlyTheOwnersRunningSandboxesTakeAPush) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  devMachine({{"name", "parked"}, {"state", "stopped"}});
  std::string theirs = othersSandbox();
  // Another owner's sandbox gets the same 404 as a name that doesn't exist, so the answer doesn't
  // tell whether it is there.
  expectRefused({
      {"POST", "/v1/machines/parked/vault", "", 409, "machine_not_running"},
      {"POST", "/v1/machines/" + theirs + "/vault", "", 404, "not_found"},
      {"GET", "/v1/machines/" + theirs + "/vault", "", 404, "not_found"},
      {"POST", "/v1/machines/nosuch/vault", "", 404, "not_found"},
      {"GET", "/v1/machines/nosuch/vault", "", 404, "not_found"},
  });
  EXPECT_EQ(send("POST", "/v1/machines/parked/vault").body["error"]["message"],
            "sandbox parked is stopped; start it before pushing the vault");
  // A stopped sandbox can still be looked at.
  EXPECT_EQ(send("GET", "/v1/machines/parked/vault").text,
            R"({"enabled":true,"items":[],"applied":null})");

  // API keys reach the vault of sandboxes with the scopes of sandboxes.
  std::string reader = apiKey({"machines:read"});
  // Neither scope includes the other: the reader may look but not push, and the writer may push
  // but not look.
  std::string writer = apiKey({"machines:write"});
  EXPECT_EQ(sendWithKey(reader, "GET", "/v1/machines/web/vault").status, 200);
  auto a = sendWithKey(reader, "POST", "/v1/machines/web/vault");
  EXPECT_EQ(a.status, 403) << a.text;
  EXPECT_EQ(a.body["error"]["code"], "insufficient_scope");
  a = sendWithKey(writer, "POST", "/v1/machines/web/vault");
  EXPECT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["env"], json::array());
  a = sendWithKey(writer, "GET", "/v1/machines/web/vault");
  EXPECT_EQ(a.status, 403) << a.text;
}

TEST_F(VaultApply, FilesNoLongerWantedGoUnlessChangedInTheSandbox) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string id = devMachine({{"name", "web"}})["id"];
  const fs::path home = homeOf(id);
  TempDir outside;
  const std::string outsideFile = outside.file("file");
  { std::ofstream(outsideFile) << "original\n"; }
  for (const auto& [name, path] :
       std::vector<std::pair<std::string, std::string>>{{"notes", "notes.txt"},
                                                        {"keep", "keep.txt"},
                                                        {"linked", "linked.txt"},
                                                        {"moved", "a.txt"}})
    ASSERT_EQ(put(name, fileItem(path, "v1\n")).status, 201);
  auto first = push("web");
  std::vector<std::string> paths;
  for (const auto& f : first["files"]) {
    paths.push_back(f["path"].get<std::string>());
    // The digest is of the file's contents alone, so four files holding the same text share one.
    EXPECT_EQ(f["sha256"], kV1Digest);
  }
  // Files are sorted by path, not by item name: the item `moved` comes first because its path is
  // a.txt.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "keep.txt", "linked.txt", "notes.txt"}));

  // The sandbox changes one and swaps another for a link out of the home.
  { std::ofstream(home / "keep.txt") << "mine\n"; }
  // The file has to go first, as create_symlink fails on a name that is taken.
  fs::remove(home / "linked.txt");
  fs::create_symlink(outsideFile, home / "linked.txt");
  for (const char* name : {"notes", "keep", "linked"})
    ASSERT_EQ(send("DELETE", std::string("/v1/vault/") + name).status, 204);
  // Giving an item a new path leaves its old file unwanted, just as a deletion does: b.txt is
  // written and a.txt removed by the next push.
  ASSERT_EQ(put("moved", fileItem("b.txt", "v1\n")).status, 200);

  auto second = push("web");
  // A file is removed only while it is still what the vault wrote. a.txt and notes.txt are
  // untouched and go; keep.txt has other contents and linked.txt is now a link, so both stay, each
  // with its reason.
  EXPECT_EQ(
      second,
      json::parse(fmt::format(
          R"({{"at":"{}","env":[],"files":[{{"path":"b.txt","sha256":"{}"}}],)"
          R"("removed":["a.txt","notes.txt"],"kept":[)"
          R"({{"path":"keep.txt","reason":"changed in the sandbox since the vault wrote it"}},)"
          R"({{"path":"linked.txt","reason":"no longer the regular file the vault wrote"}}]}})",
          second["at"].get<std::string>(), kV1Digest)));
  EXPECT_FALSE(fs::exists(home / "a.txt"));
  EXPECT_FALSE(fs::exists(home / "notes.txt"));
  EXPECT_EQ(readFile(home / "keep.txt"), "mine\n");
  EXPECT_TRUE(fs::is_symlink(home / "linked.txt"));
  EXPECT_EQ(readFile(outsideFile), "original\n");
  EXPECT_EQ(readFile(home / "b.txt"), "v1\n");

  // What was kept is the sandbox's now: not named again.
  auto third = push("web");
  EXPECT_FALSE(third.contains("removed")) << third;
  EXPECT_FALSE(third.contains("kept")) << third;
}

// Each case puts a link or a directory in the way of a write and expects the push to report it and
// write nothing. The last part covers the one link that doesn't stop a write, at the file's own
// name.
TEST_F(VaultApply, LinksPlantedInTheHomeAreNeverFollowedOut) {
  ASSERT_NO_FATAL_FAILURE(start());
  TempDir outside;
  const std::string outsideFile = outside.file("file");
  { std::ofstream(outsideFile) << "original\n"; }
  struct Case {
    std::string mkdir, link, target;  // made in the home before the push
    json item;
    std::string error;
  };
  // The links stand at a file's parent directory, deeper in its path, at the vault's own directory
  // and at the login profile. The last row has no link, only a directory where the file should go.
  // The profile's link is refused even though it points at a regular file.
  const Case cases[] = {
      {"", ".config", outside.path(), fileItem(".config/evil", "x"),
       "cannot write ~/.config/evil: ~/.config is a symbolic link"},
      {"a", "a/b", outside.path(), fileItem("a/b/c/evil", "x"),
       "cannot write ~/a/b/c/evil: ~/a/b is a symbolic link"},
      {"", ".skelvane", outside.path(), envItem("x"),
       "cannot write the variables: ~/.skelvane is a symbolic link"},
      {"", ".bash_profile", outsideFile, envItem("x"),
       "cannot write the variables: ~/.bash_profile is not a regular file, so login shells do "
       "not see the variables"},
      {"dir", "", "", fileItem("dir", "x"), "cannot write ~/dir: ~/dir is a directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A sandbox and an item of each case's own, by a label.
    std::string label = std::to_string(++n);
    std::string name = "case-" + label;
    const std::string id = devMachine({{"name", name}, {"metadata", {{"case", label}}}})["id"];
    ASSERT_TRUE(envOf(name, "HOME"));  // the first command gives it its files
    const fs::path home = homeOf(id);
    // The directory is made before the link, because `a/b` can only be created once `a` exists.
    if (!c.mkdir.empty()) fs::create_directories(home / c.mkdir);
    if (!c.link.empty()) fs::create_symlink(c.target, home / c.link);
    json item = c.item;
    // The selector ties the item to this case's sandbox. Without it, items from earlier cases
    // would reach later sandboxes and change their errors and lists.
    item["selector"] = {{"case", label}};
    // A variable's name has to be one a shell accepts, so it is `CASE_3` with an underscore, while
    // a file item can share the sandbox's name, `case-1`.
    ASSERT_EQ(put(c.item["kind"] == "env" ? "CASE_" + label : name, item).status, 201);
    auto applied = push(name);
    EXPECT_EQ(applied["error"], c.error) << applied;
    EXPECT_EQ(applied["files"], json::array());
    EXPECT_EQ(applied["env"], json::array());
    // Nothing came into being or changed outside.
    std::vector<std::string> there;
    // A followed link would leave a new entry here, such as `evil` in the first case or `c` in the
    // second.
    for (const auto& e : fs::directory_iterator(outside.path()))
      there.push_back(e.path().filename());
    EXPECT_EQ(there, std::vector<std::string>{"file"});
    EXPECT_EQ(readFile(outsideFile), "original\n");
  }

  // A link where the file itself goes is replaced by the file, its target left alone.
  const std::string id = devMachine({{"name", "last"}, {"metadata", {{"case", "last"}}}})["id"];
  ASSERT_TRUE(envOf("last", "HOME"));
  fs::create_symlink(outsideFile, homeOf(id) / ".npmrc");
  ASSERT_EQ(put("npmrc", fileItem(".npmrc", "registry=https://example.test/\n", {{"case", "last"}}))
                .status,
            201);
  auto applied = push("last");
  EXPECT_EQ(applied,
            json::parse(fmt::format(
                R"({{"at":"{}","env":[],"files":[{{"path":".npmrc","sha256":)"
                R"("f6827aa2b9166b10688a2f22b9fb7924900d379fc06db330911fa5a66d7fe70b"}}]}})",
                applied["at"].get<std::string>())));
  EXPECT_FALSE(fs::is_symlink(homeOf(id) / ".npmrc"));
  EXPECT_EQ(readFile(homeOf(id) / ".npmrc"), "registry=https://example.test/\n");
  // ownedOf doesn't follow links, so this is the mode and owner of the new file in the home, the
  // same as for other vault files.
  EXPECT_EQ(ownedOf(homeOf(id) / ".npmrc"), (Owned{0600, sandboxUid()}));
  EXPECT_EQ(readFile(outsideFile), "original\n");
}

}  // namespace
}  // namespace sv::e2e
