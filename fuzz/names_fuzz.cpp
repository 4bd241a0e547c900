// Any text as the names a user types: a sandbox or snapshot reference, and a Linux user name
// for a new sandbox. The input is cut at NUL bytes into the reference and then the IDs and
// names of a list to look it up in. Only plain IDs and names may be sent as a path; a lookup
// finds what was asked for, an ID before a name; a user name that normalises is valid, and a
// valid one normalises to itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/snapshot/snapshot.h"
#include "fuzz/fuzz_support.h"
#include "pkg/skelvaneapi/guestuser.h"

namespace {

bool lowerOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A sandbox ID ("m_" and base 32 letters), or a lower-case name of 1 to 63 letters, digits
// and dashes that starts with a letter or digit.
bool plainReference(std::string_view ref) {
  if (ref.size() > 2 && ref.starts_with("m_")) {
    bool id = true;
    for (char c : ref.substr(2)) id = id && ((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'));
    if (id) return true;
  }
  if (ref.empty() || ref.size() > 63 || !lowerOrDigit(ref.front())) return false;
  for (char c : ref)
    if (!lowerOrDigit(c) && c != '-') return false;
  return true;
}

void checkReference(const std::string& ref) {
  const bool direct = skelvane::isDirectReference(ref);
  fuzz::require(direct == plainReference(ref), "a reference is direct exactly when it is plain",
                ref);
  if (direct)
    fuzz::require(ref.find_first_of("/?#%. ") == std::string::npos,
                  "a direct reference is safe in a path", ref);
}

void checkMachineLookup(const std::string& ref, const std::vector<std::string>& f) {
  std::vector<skelvaneapi::Machine> machines;
  bool idMatch = false;
  int nameMatches = 0;
  for (size_t i = 1; i + 1 < f.size(); i += 2) {
    skelvaneapi::Machine m;
    m.ID = f[i];
    m.Name = f[i + 1];
    idMatch = idMatch || m.ID == ref;
    nameMatches += m.Name == ref;
    machines.push_back(std::move(m));
  }
  auto got = skelvane::resolveMachine(machines, ref);
  if (ref.empty()) {
    fuzz::require(!got, "an empty reference finds nothing");
  } else if (idMatch) {
    fuzz::require(got && got->ID == ref, "an ID finds its sandbox before any name", ref);
  } else if (nameMatches == 1) {
    fuzz::require(got && got->Name == ref, "a unique name finds its sandbox", ref);
  } else {
    fuzz::require(!got, "a missing or shared name finds nothing", ref);
    fuzz::require(!got.error().message().empty(), "a failed lookup says why");
  }

  std::vector<skelvaneapi::Snapshot> snapshots;
  for (const auto& m : machines) {
    skelvaneapi::Snapshot s;
    s.ID = m.ID;
    s.Name = m.Name;
    snapshots.push_back(std::move(s));
  }
  auto snap = skelvane::resolveSnapshot(snapshots, ref);
  if (snap) {
    fuzz::require(!ref.empty() && (snap->ID == ref || snap->Name == ref),
                  "a snapshot found is the one asked for", ref);
  } else {
    fuzz::require(ref.empty() || (!idMatch && nameMatches == 0),
                  "a snapshot listed is found", ref);
  }
}

bool wellFormedUser(std::string_view name) {
  if (name.empty() || name.size() > skelvaneapi::kMaxGuestUserLen) return false;
  if (!((name.front() >= 'a' && name.front() <= 'z') || name.front() == '_')) return false;
  for (char c : name)
    if (!lowerOrDigit(c) && c != '_' && c != '-') return false;
  return true;
}

void checkGuestUser(const std::string& name) {
  const bool valid = !skelvaneapi::ValidateGuestUser(name);
  if (valid) fuzz::require(wellFormedUser(name), "a valid user name is well formed", name);
  auto [user, ok] = skelvaneapi::NormalizeGuestUser(name);
  if (ok) {
    fuzz::require(!skelvaneapi::ValidateGuestUser(user), "a normalised user name is valid", user);
  } else {
    fuzz::require(user.empty(), "a name that cannot be made valid gives nothing", name);
  }
  if (valid) fuzz::require(ok && user == name, "a valid user name normalises to itself", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::split(fuzz::text(data, size));
  const std::string& ref = f[0];
  checkReference(ref);
  checkMachineLookup(ref, f);
  checkGuestUser(ref);
  return 0;
}
