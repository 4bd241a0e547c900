// Changes that carry an Idempotency-Key: the first outcome under a user's key is kept, and
// a repeat gets exactly that answer again without changing anything.
#pragma once

#include <httplib.h>

#include <functional>
#include <string_view>

#include "devserver/accounts/auth.h"

namespace devserver {

class Server;
struct State;

// Authenticates with scope, refuses a request without the header (400), and otherwise runs
// change under the store's lock, so concurrent requests with one key make one change.
// change answers through res; whatever it answers is stored under the key.
void keyedChange(
    Server& s, const httplib::Request& req, httplib::Response& res, std::string_view scope,
    const std::function<void(State&, const Principal&, const std::string& key)>& change);

}  // namespace devserver
