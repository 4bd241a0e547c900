// The idempotency keys of sandbox changes whose end is not known yet, kept on disk so that
// running the same command again continues the same operation instead of starting another.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "internal/context.h"
#include "internal/error.h"
#include "internal/record.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/operation.h"

namespace skelvane {

struct pendingEntry {
  std::string Key;
  std::string OperationID;
  sv::Time CreatedAt;
};

struct pendingFile {
  std::map<std::string, pendingEntry> Entries;
};

// Reads an operation through the service.
using operationReader =
    std::function<sv::Result<skelvaneapi::Operation>(const sv::Context&, const std::string& id)>;

class pendingStore {
 public:
  // lockNotice: told when a change waits for the state directory's lock (Ctrl-C ends it).
  pendingStore(std::string dir, std::function<sv::Time()> now,
               std::function<void(const std::string&)> lockNotice)
      : dir_(std::move(dir)), now_(std::move(now)), lockNotice_(std::move(lockNotice)) {}

  std::string path() const { return dir_ + "/pending-ops.json"; }
  sv::Result<pendingFile> load() const;
  sv::Error save(const pendingFile& f) const;
  // Load, change and save under the state directory's lock; nothing is saved when the load
  // or the change fails.
  sv::Error update(
      const sv::Context& ctx,
      const std::function<sv::Error(std::map<std::string, pendingEntry>&)>& change) const;

  // Reads without the lock: at worst it misses a concurrent change.
  sv::Result<std::pair<pendingEntry, bool>> get(const std::string& mutationKey) const;
  sv::Error put(const sv::Context& ctx, const std::string& mutationKey,
                const pendingEntry& e) const;
  sv::Error remove(const sv::Context& ctx, const std::string& mutationKey) const;
  sv::Error recordOp(const sv::Context& ctx, const std::string& mutationKey,
                     const std::string& idemKey, const std::string& operationID) const;

  // The key to send, and whether it is one an earlier run stored. A new key is stored before
  // it is returned, so a run that dies mid-request leaves it for the next.
  sv::Result<std::pair<std::string, bool>> begin(const sv::Context& ctx,
                                                 const std::string& mutationKey,
                                                 const operationReader& read) const;
  bool reusable(const sv::Context& ctx, const operationReader& read, const pendingEntry& e) const;

 private:
  sv::Time nowUTC() const;

  std::string dir_;
  std::function<sv::Time()> now_;
  std::function<void(const std::string&)> lockNotice_;
};

// Whether the service finally refused a request, so that its key must not be sent again.
bool definitive(const sv::Error& err);

}  // namespace skelvane

template <>
struct sv::json::Fields<skelvane::pendingEntry> {
  using T = skelvane::pendingEntry;
  static constexpr auto list =
      std::make_tuple(field("key", &T::Key), field("operationId", &T::OperationID, omitEmpty),
                      field("createdAt", &T::CreatedAt));
};

template <>
struct sv::json::Fields<skelvane::pendingFile> {
  using T = skelvane::pendingFile;
  static constexpr auto list = std::make_tuple(field("entries", &T::Entries));
};
