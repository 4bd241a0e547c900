// The service's state, all in memory behind one mutex: a handler holds the lock for the
// whole of a read or change, so every answer sees one consistent picture.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "devserver/access/ports/public_ports.h"
#include "devserver/access/ssh/state.h"
#include "devserver/access/vesk/vesk.h"
#include "devserver/accounts/accounts.h"
#include "devserver/hosts/hosts.h"
#include "devserver/machines/disks.h"
#include "devserver/machines/operations.h"
#include "devserver/machines/sandbox_store.h"
#include "devserver/snapshots/storage_state.h"
#include "devserver/vault/store.h"

namespace devserver {

struct State {
  Accounts accounts;
  std::map<int64_t, UserSandboxes> sandboxes;  // by user ID
  Operations ops;
  SandboxFiles files;
  AccessState access;
  PublicPorts ports;
  VeskState vesk;
  VaultState vault;
  HostState hosts;
  StorageState storage;
};

class Store {
 public:
  // Runs fn(State&) with the lock held and returns what it returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mu_);
    Observe after{*this};
    return std::forward<F>(fn)(state_);
  }

  // Runs fn(state) at the end of every with(), the lock still held, so whatever fn keeps
  // in step with the state outside the process is never behind it. Set once, at start-up.
  void setObserver(std::function<void(const State&)> fn) {
    std::lock_guard lock(mu_);
    observer_ = std::move(fn);
  }

 private:
  struct Observe {
    Store& s;
    ~Observe() {
      if (s.observer_) s.observer_(s.state_);
    }
  };

  std::mutex mu_;
  State state_;
  std::function<void(const State&)> observer_;
};

}  // namespace devserver
