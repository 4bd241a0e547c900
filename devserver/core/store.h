// The service's state, all in memory behind one mutex: a handler holds the lock for the
// whole of a read or change, so every answer sees one consistent picture.
#pragma once

#include <condition_variable>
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

  // A user's sandboxes and snapshots to read: none yet is an empty set, and nothing is added.
  const UserSandboxes& sandboxesOf(int64_t userId) const {
    static const UserSandboxes kNone;
    auto it = sandboxes.find(userId);
    return it == sandboxes.end() ? kNone : it->second;
  }
};

class Store {
 public:
  // The lock, held for one read or change; the observer runs before it is let go, and what
  // it hands back after.
  class Section {
   public:
    explicit Section(Store& s) : s_(s), lock_(s.mu_) {}
    ~Section() {
      if (lock_.owns_lock()) leave();
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    State& state() { return s_.state_; }
    // Lets other requests in while fn does slow work that needs no state (a copy, a walk,
    // a process), then takes the lock again; what was read before may have changed.
    template <class F>
    decltype(auto) outside(F&& fn) {
      leave();
      struct Relock {
        std::unique_lock<std::mutex>& l;
        ~Relock() { l.lock(); }
      } relock{lock_};
      return std::forward<F>(fn)();
    }
    // Ends the section early.
    void leave() {
      auto after = s_.observe();
      lock_.unlock();
      if (after) after();
    }
    // Waits, with the lock let go, until woken by Store::notify().
    void wait() { s_.changed_.wait(lock_); }

   private:
    Store& s_;
    std::unique_lock<std::mutex> lock_;
  };

  // Runs fn(State&) with the lock held and returns what it returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    Section section(*this);
    return std::forward<F>(fn)(section.state());
  }

  // Wakes every Section::wait().
  void notify() { changed_.notify_all(); }

  // Runs fn(state) at the end of every section, the lock still held, so whatever fn keeps
  // in step with the state outside the process sees every change in order; what fn hands
  // back runs once the lock is let go, so slow work (files, processes) holds up no other
  // request. Set once, at start-up.
  using Observer = std::function<std::function<void()>(const State&)>;
  void setObserver(Observer fn) {
    std::lock_guard lock(mu_);
    observer_ = std::move(fn);
  }

 private:
  std::function<void()> observe() { return observer_ ? observer_(state_) : nullptr; }

  std::mutex mu_;
  std::condition_variable changed_;
  State state_;
  Observer observer_;
};

}  // namespace devserver
