// The service's state, all in memory behind one mutex: a handler holds the lock for the
// whole of a read or change, so every answer sees one consistent picture.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "devserver/accounts.h"
#include "devserver/operations.h"
#include "devserver/sandbox_files.h"
#include "devserver/sandbox_store.h"

namespace devserver {

struct State {
  Accounts accounts;
  std::map<int64_t, UserSandboxes> sandboxes;  // by user ID
  Operations ops;
  SandboxFiles files;
};

class Store {
 public:
  // Runs fn(State&) with the lock held and returns what it returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(state_);
  }

 private:
  std::mutex mu_;
  State state_;
};

}  // namespace devserver
