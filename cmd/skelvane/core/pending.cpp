/*
 * Remembers, in one JSON file, which idempotency key was sent for which change, and decides
 * whether a stored key may be sent again. begin looks the change up with get, lets reusable judge
 * the entry by its age and the state of its operation, and otherwise stores a fresh key through
 * put. Once an operation ID is known, recordOp ties it to the key, which is what lets reusable ask
 * the service later. put, remove and recordOp all go through update, so that the whole load,
 * change and save happens under one lock.
 */
#include "cmd/skelvane/core/pending.h"

#include <chrono>

#include "cmd/skelvane/core/json_file.h"
#include "internal/private_files.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/errors.h"

namespace skelvane {
namespace {

constexpr int64_t kUnsentReuse = 60 * 60;    // a key whose answer never came, in seconds
constexpr int64_t kMaxReuse = 24 * 60 * 60;  // any key

// The age in nanoseconds, in 128 bits so that absurd stored times cannot overflow it.
__int128 ageNanos(const sv::Time& now, const sv::Time& then) {
  // The seconds are widened before they are subtracted. The nanosecond part may be negative and
  // then borrows from the seconds: 10.2 s minus 8.9 s gives 2000000000 - 700000000 = 1300000000.
  return (static_cast<__int128>(now.sec) - then.sec) * 1000000000 + (now.nsec - then.nsec);
}

}  // namespace

sv::Time pendingStore::nowUTC() const {
  const sv::Time t = now_();
  return sv::Time::unix(t.sec, t.nsec);
}

sv::Result<pendingFile> pendingStore::load() const {
  auto f = readJSONFile<pendingFile>(path());
  if (!f) return f.error();
  // Having nothing stored yet is no error: callers get an empty map.
  return f->value_or(pendingFile{});
}

sv::Error pendingStore::save(const pendingFile& f) const {
  return writeJSONFile(path(), f);
}

sv::Error pendingStore::update(
    const sv::Context& ctx,
    const std::function<sv::Error(std::map<std::string, pendingEntry>&)>& change) const {
  // Taken before the load, not just before the save: two runs that had both loaded the same map
  // would each write back their own change, and the later save would drop the other's entry.
  auto lock = sv::lockFile(dir_ + "/.lock", {ctx, lockNotice_});
  if (!lock) return lock.error();
  auto f = load();
  if (!f) return f.error();
  if (sv::Error e = change(f->Entries)) return e;
  return save(*f);
}

sv::Result<std::pair<pendingEntry, bool>> pendingStore::get(const std::string& mutationKey) const {
  auto f = load();
  if (!f) return f.error();
  auto it = f->Entries.find(mutationKey);
  // An unknown key is a success with false, so that callers can tell it from a file that could not
  // be read.
  if (it == f->Entries.end()) return std::pair(pendingEntry{}, false);
  return std::pair(it->second, true);
}

sv::Error pendingStore::put(const sv::Context& ctx, const std::string& mutationKey,
                            const pendingEntry& e) const {
  return update(ctx, [&](auto& entries) {
    entries[mutationKey] = e;
    return sv::Error();
  });
}

sv::Error pendingStore::remove(const sv::Context& ctx, const std::string& mutationKey) const {
  return update(ctx, [&](auto& entries) {
    entries.erase(mutationKey);
    return sv::Error();
  });
}

sv::Error pendingStore::recordOp(const sv::Context& ctx, const std::string& mutationKey,
                                 const std::string& idemKey,
                                 const std::string& operationID) const {
  return update(ctx, [&](auto& entries) {
    auto it = entries.find(mutationKey);
    if (it == entries.end() || it->second.Key != idemKey) {
      // The operation belongs to the key that was sent, so a missing entry or one with another key
      // is replaced whole and starts a new age. When the key matches, CreatedAt stays, and the age
      // still counts from the first attempt.
      it = entries.insert_or_assign(mutationKey, pendingEntry{idemKey, "", nowUTC()}).first;
    }
    it->second.OperationID = operationID;
    return sv::Error();
  });
}

sv::Result<std::pair<std::string, bool>> pendingStore::begin(const sv::Context& ctx,
                                                             const std::string& mutationKey,
                                                             const operationReader& read) const {
  auto found = get(mutationKey);
  if (!found) return found.error();
  if (found->second && reusable(ctx, read, found->first)) {
    return std::pair(found->first.Key, true);
  }
  auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  // When the key cannot be stored it is not handed out either, since a later run could not find it
  // again.
  if (sv::Error e = put(ctx, mutationKey, pendingEntry{*key, "", nowUTC()})) {
    return sv::Error::wrap("persist idempotency key", e);
  }
  return std::pair(std::move(*key), false);
}

bool pendingStore::reusable(const sv::Context& ctx, const operationReader& read,
                            const pendingEntry& e) const {
  const __int128 age = ageNanos(now_(), e.CreatedAt);
  // The checks that need no request come first. With no operation ID, an entry two hours old is
  // refused (7200 s is over 3600 s); with one, it passes here and the service is asked.
  if (age > static_cast<__int128>(kMaxReuse) * 1000000000 || e.Key.empty()) return false;
  if (e.OperationID.empty()) return age <= static_cast<__int128>(kUnsentReuse) * 1000000000;
  auto op = read(ctx, e.OperationID);
  // A failed read does not show that the operation ended, so the key is kept; only not_found lets
  // it go.
  if (!op) return !skelvaneapi::IsCode(op.error(), "not_found");
  // A finished operation gives up its key, so the same command run again starts a new one.
  return !op->Done();
}

// An error that is no APIError, one marked retryable and a status outside 400 to 499 all leave the
// outcome open, and so do 401 and 408. A 409 that is not retryable is definitive, a 503 is not.
bool definitive(const sv::Error& err) {
  const auto* api = err.as<skelvaneapi::APIError>();
  if (!api || api->Body.Retryable) return false;
  return api->Status >= 400 && api->Status <= 499 && api->Status != 401 && api->Status != 408;
}

}  // namespace skelvane
