/*
 * Supplies the data a development server starts with and turns /_dev/ bodies into records. The
 * template catalogue is the base: defaultMachine and snapshotFromDevBody take spec and template
 * reference from one of its entries. Bodies then go through a fixed sequence: unknown keys are
 * refused, the template is resolved, defaults are filled in, the body is decoded on top, and the
 * result is checked. The checks come last because the body can overwrite nearly every default, the
 * ID included. The body functions only return a record; storing it is left to the caller, whereas
 * the seed functions write into the state themselves.
 */
#include "devserver/machines/seed.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "devserver/core/ids.h"
#include "devserver/core/names.h"
#include "devserver/core/store.h"
#include "devserver/http/json_body.h"
#include "devserver/machines/templates.h"

namespace devserver {
namespace {

constexpr SpecRecord kStandardSpec{
    .vcpus = 4, .memMiB = 8192, .persistentDiskGiB = 20, .rootDiskGiB = 10};

// All entries share the standard spec. The canary is the one hidden entry, and agent-browser is
// the one with preboot set and a spec listed for it.
std::vector<TemplateRecord> makeCatalogue() {
  return {
      {.id = "agent-browser",
       .version = "2025.06.1",
       .digest = "sha256:88b77951457c4ef93df73df78236e4ba78bec56fb2a2e40a133f15e166d2228e",
       .description = "Ubuntu 24.04 with a headless browser, Node and Python for agents",
       .arch = "x86_64",
       .runtime = {{"chromium", "137"}, {"node", "22"}, {"python", "3.12"}},
       .defaultSpec = kStandardSpec,
       .capabilities = {"browser", "ssh", "vault"},
       .hidden = false,
       .preboot = true,
       .prebootSpecs = {kStandardSpec}},
      {.id = "ubuntu-24.04",
       .version = "24.04.2",
       .digest = "sha256:a1c3c15cd76f858a4a2a50bea1ec1c2accf49c1934f48afe75ec6062bb15187a",
       .description = "Plain Ubuntu 24.04",
       .arch = "x86_64",
       .runtime = {},
       .defaultSpec = kStandardSpec,
       .capabilities = {"ssh", "vault"},
       .hidden = false,
       .preboot = false,
       .prebootSpecs = {}},
      {.id = "python-3.12",
       .version = "3.12.11",
       .digest = "sha256:4538206f99f56ad1e036c0ea10f84528192dceb30e631b5ae3bde980224dc26d",
       .description = "Ubuntu 24.04 with Python 3.12 and uv",
       .arch = "x86_64",
       .runtime = {{"python", "3.12"}, {"uv", "0.7"}},
       .defaultSpec = kStandardSpec,
       .capabilities = {"ssh", "vault"},
       .hidden = false,
       .preboot = false,
       .prebootSpecs = {}},
      {.id = "agent-browser-canary",
       .version = "2025.07.0-rc.1",
       .digest = "sha256:d740f65174f8dd7b2649723c1b93a09650871af3ca3a57f03216b376d21d6530",
       .description = "Next agent-browser release, for trying it early",
       .arch = "x86_64",
       .runtime = {{"chromium", "138"}, {"node", "22"}, {"python", "3.12"}},
       .defaultSpec = kStandardSpec,
       .capabilities = {"browser", "ssh", "vault"},
       .hidden = true,
       .preboot = false,
       .prebootSpecs = {}},
  };
}

// For /_dev/ bodies, where "template" may name a catalogue template instead of holding a
// whole reference: that template, with the key removed; otherwise the default template.
sv::Result<const TemplateRecord*> takeTemplateId(nlohmann::json& body) {
  // Anything but a text is a whole reference, for the record's own decoding.
  auto id = optionalText(body, "template");
  // The body keeps its "template" key here, so a whole reference is later decoded over the default
  // template's, while the default template still supplies the spec.
  if (!id || !*id) return findTemplate(kDefaultTemplate);
  const TemplateRecord* t = findTemplate(**id);
  if (!t) return sv::Error::make(fmt::format("unknown template \"{}\"", **id));
  // Left in place, the text would reach the record's decoding, where "template" has to be an
  // object.
  body.erase("template");
  return t;
}

// The length test refuses the bare prefix "m_", for which all_of over no characters would be true.
bool validMachineId(std::string_view id) {
  return id.size() > 2 && id.starts_with("m_") && std::all_of(id.begin() + 2, id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
         });
}

// Sizes in GiB whose bytes do not fit 64 bits (or that are negative) are refused, so that
// nothing computed from them later can overflow.
sv::Error checkGiB(std::initializer_list<std::pair<const char*, int64_t>> sizes) {
  // The message gives the upper bound as 8589934591, the same quotient that gibBytes tests
  // against.
  for (auto [key, gib] : sizes)
    if (!gibBytes(gib))
      return sv::Error::make(fmt::format("{} {} is out of range: want 0 to {}", key, gib,
                                         std::numeric_limits<int64_t>::max() / kGiB));
  return {};
}

}  // namespace

const std::vector<TemplateRecord>& templateCatalogue() {
  // Built on the first call and const from then on, so references into it stay valid for the life
  // of the program.
  static const std::vector<TemplateRecord> catalogue = makeCatalogue();
  return catalogue;
}

// userNamed returns a reference to the stored account, so the names and the admin flag are set in
// place. The invite can be used 100 times and has no expiry.
void seedAccounts(Accounts& accounts, TimePoint now) {
  User& demo = accounts.userNamed(kDemoLogin, now);
  demo.name = "Demo User";
  User& ops = accounts.userNamed(kOperatorLogin, now);
  ops.name = "Operator";
  ops.admin = true;
  accounts.invites.push_back({.id = newId("inv_", 8),
                              .code = std::string(kSeedInviteCode),
                              .note = "seeded by skelvane-devserver",
                              .role = "user",
                              .maxUses = 100,
                              .expiresAt = std::nullopt,
                              .revokedAt = std::nullopt,
                              .createdBy = 0,
                              .createdAt = now,
                              .redemptions = {}});
}

// The name is left empty, so the caller must set one before adding the record to a set. Both state
// fields get the same value, and the storage and runtime fields are derived from it: "running"
// gives ready and not synced, any other state the reverse.
MachineRecord defaultMachine(std::string_view state, TemplateRefRecord templateRef,
                             const SpecRecord& spec, std::string_view guestUser,
                             sv::Time createdAt) {
  MachineRecord m;
  m.id = newBase32Id("m_", 16);
  m.desiredState = state;
  m.state = state;
  m.revision = 1;
  m.templateRef = std::move(templateRef);
  m.spec = spec;
  m.storage = {.sizeGiB = spec.persistentDiskGiB,
               .mountPath = "/data",
               .persistent = true,
               .synced = state != "running",
               .snapshotSeq = std::nullopt};
  m.runtime.ready = state == "running";
  // Only a suspended sandbox gets a value here; for the others the field stays unset and is
  // omitted from the JSON.
  if (state == "suspended") m.runtime.processesPreserved = true;
  m.onTimeout = "pause";
  m.autoSuspendAfterSeconds = kDefaultAutoSuspendSeconds;
  m.vault = true;
  m.guestUser = guestUser;
  m.createdAt = createdAt;
  m.updatedAt = createdAt;
  return m;
}

sv::Error seedMachines(State& st, size_t n, TimePoint now) {
  static constexpr const char* kStates[] = {"running", "suspended", "stopped", "running"};
  static constexpr const char* kTeams[] = {"red", "blue", "green"};
  const TemplateRecord& t = *findTemplate(kDefaultTemplate);
  auto start = sv::fromSystemClock(now);
  const User& demo = st.accounts.userNamed(kDemoLogin, now);
  auto& machines = st.sandboxes[demo.id].machines;
  for (size_t i = 1; i <= n; ++i) {
    // Creation times are a minute apart and end one minute before now, so list order follows the
    // numbering. With n = 3, box-1 is 180 seconds old, box-2 is 120 and box-3 is 60.
    auto createdAt = sv::Time::unix(start.sec - 60 * static_cast<int64_t>(n + 1 - i), start.nsec);
    auto m =
        defaultMachine(kStates[(i - 1) % 4], templateRef(t), t.defaultSpec, demo.login, createdAt);
    // States repeat every four boxes: box-1 running, box-2 suspended, box-3 stopped, box-4
    // running, then box-5 running again.
    m.name = fmt::format("box-{}", i);
    // Odd boxes are "dev" and even ones "prod". The team index is i % 3 without the shift used for
    // states, so box-1 is blue, box-2 green and box-3 red.
    m.metadata = {{"env", i % 2 ? "dev" : "prod"}, {"team", kTeams[i % 3]}};
    // Copied because m is moved into the set on the next line, and the placement still needs the
    // ID.
    std::string id = m.id;
    // The first failure ends the seeding; boxes added before it stay.
    if (auto err = machines.add(std::move(m))) return err;
    placeMachine(st, demo.id, id);
  }
  return {};
}

sv::Result<MachineRecord> machineFromDevBody(nlohmann::json body, std::string_view guestUser,
                                             sv::Time now) {
  if (auto err = checkRecordKeys<MachineRecord>(body)) return err;
  // A "state" that is not a text is left for the record's own decoding to refuse.
  auto asked = optionalText(body, "state");
  // The state is read ahead of the full decoding because defaultMachine derives other fields from
  // it. A body with just "state": "stopped" also gets desiredState "stopped", ready false and
  // synced true.
  std::string state = asked && *asked ? **asked : "running";
  auto t = takeTemplateId(body);
  if (!t) return t.error();
  auto m = defaultMachine(state, templateRef(**t), (*t)->defaultSpec, guestUser, now);
  // Decoding over the defaults means that keys absent from the body keep them.
  if (auto err = sv::json::decode(body, m)) return err;
  // The name can come only from the body, so it is checked after decoding.
  if (auto err = checkName(m.name)) return err;
  if (auto err = checkGiB({{"spec.persistentDiskGiB", m.spec.persistentDiskGiB},
                           {"spec.rootDiskGiB", m.spec.rootDiskGiB},
                           {"storage.sizeGiB", m.storage.sizeGiB}}))
    return err;
  if (!validMachineId(m.id))
    return sv::Error::make(
        fmt::format("ID \"{}\" is not \"m_\" followed by letters a to z and 2 to 7", m.id));
  // A trial run whose result is dropped: the handlers later call value() on the encoding of stored
  // records, so one that cannot be encoded is refused here.
  if (auto encoded = sv::json::encode(m); !encoded) return encoded.error();
  return m;
}

sv::Result<SnapshotRecord> snapshotFromDevBody(nlohmann::json body, std::string_view guestUser,
                                               sv::Time now) {
  if (auto err = checkRecordKeys<SnapshotRecord>(body)) return err;
  auto t = takeTemplateId(body);
  if (!t) return t.error();
  SnapshotRecord s;
  s.id = newBase32Id("sn_", 16);
  s.templateRef = templateRef(**t);
  // Multiplied without gibBytes because the size comes from the catalogue, not the body: 10 GiB
  // gives 10737418240 bytes.
  s.rootSizeBytes = (*t)->defaultSpec.rootDiskGiB * kGiB;
  s.dataSizeBytes = 2 * kGiB;
  s.createdAt = now;
  s.defaultSpec = (*t)->defaultSpec;
  s.status = "ready";
  s.guestUser = guestUser;
  if (auto err = sv::json::decode(body, s)) return err;
  if (auto err = checkName(s.name)) return err;
  // The spec is optional and may be absent after decoding, in which case there are no sizes to
  // check.
  if (s.defaultSpec)
    if (auto err = checkGiB({{"defaultSpec.persistentDiskGiB", s.defaultSpec->persistentDiskGiB},
                             {"defaultSpec.rootDiskGiB", s.defaultSpec->rootDiskGiB}}))
      return err;
  // A length of 3 is the prefix alone. Unlike sandbox IDs, the characters after it are not
  // restricted.
  if (!s.id.starts_with("sn_") || s.id.size() == 3)
    return sv::Error::make(fmt::format("ID \"{}\" does not begin with \"sn_\"", s.id));
  // As for sandboxes, this only proves that the record can be encoded.
  if (auto encoded = sv::json::encode(s); !encoded) return encoded.error();
  return s;
}

// A missing "user" parameter and an empty one both mean the demo account.
std::string devUser(const Request& req) {
  std::string login = req.param("user");
  return login.empty() ? std::string(kDemoLogin) : login;
}

}  // namespace devserver
