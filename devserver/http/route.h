// A row of the routing table, and the call a handler gets: the server applies each row's
// policy (who may call, the idempotency key, the body limit, logging and faults) before the
// handler runs, so handlers hold only their domain's rules.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "devserver/accounts/auth.h"
#include "devserver/core/store.h"
#include "devserver/http/exchange.h"

namespace devserver {

class Server;

enum class Method { Get, Post, Put, Patch, Delete };

// Who may call a route.
enum class Access {
  Public,   // anyone, without credentials
  User,     // a signed-in user or an API key holding the row's scope
  Admin,    // an admin, signed in (never an API key)
  Control,  // a /_dev/ control for tests: never logged, never faulted
};

// Thrown by Call::with when the caller's credential no longer holds; the server answers it.
struct CallRefused {
  Reply reply;
};

class Call {
 public:
  Call(Server& server, const Request& req, Access access, std::string_view scope)
      : server(server), req(req), access_(access), scope_(scope) {}

  Server& server;
  const Request& req;

  // The caller, for User and Admin routes.
  const Principal& caller() const { return *caller_; }
  // The Idempotency-Key of a keyed route.
  const std::string& key() const { return key_; }

  // Runs fn(State&) in one section with the caller checked again, so a credential revoked or
  // an account disabled since the call began stops the change. In a keyed route the whole
  // handler is already one section, and fn runs in it.
  template <class F>
  decltype(auto) with(F&& fn);
  // Slow work without the lock (in a keyed route, the key stays reserved meanwhile).
  template <class F>
  decltype(auto) outside(F&& fn) {
    if (section_) return section_->outside(std::forward<F>(fn));
    return std::forward<F>(fn)();
  }

 private:
  friend class Server;
  void recheck(State& st);

  Access access_;
  std::string_view scope_;
  std::optional<Principal> caller_;
  std::string key_;
  Store::Section* section_ = nullptr;
};

using Handler = std::function<Reply(Call&)>;

struct Route {
  Method method;
  // A regular expression for the whole decoded path; its groups are in req.matches.
  std::string pattern;
  Access access;
  // The scope an API key needs (User routes); sessions hold every scope.
  std::string_view scope;
  // Whether the route changes state under an Idempotency-Key: refused without one, and a
  // repeat gets the first answer again.
  bool keyed;
  // The largest request body, in bytes.
  size_t bodyLimit;
  Handler handler;
};

// Body limits: most requests, and commands, whose standard input alone may be 1 MiB, and more
// once escaped as JSON text.
inline constexpr size_t kBodyLimit = 1 << 20;
inline constexpr size_t kExecBodyLimit = 8 << 20;

}  // namespace devserver
