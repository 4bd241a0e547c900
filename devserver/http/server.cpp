/*
 * Answers HTTP or HTTPS requests by turning each httplib request into a Request, running the
 * handler of the matching route and writing its Reply back. The constructor seeds the store and
 * registers the routing table's rows, then catch-all patterns. Both lead to serve(), which assigns
 * the request ID, checks the body size, logs, applies faults and hands over to run(), where
 * callers are resolved and answers to keyed requests are kept. setAccess() and bind() come before
 * the blocking serve(); stop() ends it from another thread.
 */
#include "devserver/http/server.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/core/ids.h"
#include "devserver/http/connection.h"
#include "devserver/http/errors.h"
#include "devserver/http/route_table.h"
#include "devserver/machines/seed.h"
#include "devserver/vault/apply.h"

namespace devserver {
namespace {

constexpr const char* kHost = "127.0.0.1";

const char* methodName(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "";
}

// The path as sent (httplib routes on the decoded one).
std::string rawPathOf(const httplib::Request& req) {
  return req.target.substr(0, req.target.find('?'));
}

bool isDevPath(const httplib::Request& req) {
  return rawPathOf(req).starts_with("/_dev/");
}

std::string tooLarge(size_t limit) {
  return fmt::format("request body too large (at most {} bytes)", limit);
}

// The message for answers httplib makes itself, before any route runs.
std::string unroutedMessage(int status, size_t limit) {
  switch (status) {
    case 413:
      return tooLarge(limit);
    case 414:
      return "request target too long";
  }
  return "malformed request";
}

Request toRequest(const httplib::Request& h) {
  Request r;
  r.method = h.method;
  r.path = h.path;
  r.target = h.target;
  for (const auto& m : h.matches) r.matches.push_back(m.str());
  for (const auto& [k, v] : h.headers) r.headers.emplace(k, v);
  for (const auto& [k, v] : h.params) r.params.emplace(k, v);
  r.body = h.body;
  r.remoteAddr = h.remote_addr;
  r.remotePort = h.remote_port;
  r.localAddr = h.local_addr;
  r.localPort = h.local_port;
  return r;
}

// An error becomes text only here because its body needs the request ID, which handlers are not
// passed.
std::string bodyOf(const Reply& r, const std::string& requestId) {
  return r.error ? errorBody(*r.error, requestId) : r.body;
}

void write(const Reply& r, const std::string& requestId, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (r.error || !r.contentType.empty())
    res.set_content(bodyOf(r, requestId), r.contentType);
  else
    res.body = r.body;  // a passed-on answer, whose Content-Type is among its headers
}

}  // namespace

sv::Result<std::unique_ptr<Server>> Server::create(const std::optional<TlsFiles>& tls,
                                                   std::unique_ptr<Clock> clock) {
  std::unique_ptr<httplib::Server> http;
  if (tls) {
    http = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
    if (!http->is_valid())
      return sv::Error::make(
          fmt::format("cannot load TLS certificate {} with key {}", tls->certFile, tls->keyFile));
  } else {
    http = std::make_unique<httplib::Server>();
  }
  return std::unique_ptr<Server>(
      new Server(std::move(http), tls ? "https" : "http", std::move(clock)));
}

Server::Server(std::unique_ptr<httplib::Server> http, std::string scheme,
               std::unique_ptr<Clock> clock)
    : http_(std::move(http)), scheme_(std::move(scheme)), clock_(std::move(clock)) {
  // httplib holds every body to the largest limit; each route holds its own.
  http_->set_payload_max_length(kExecBodyLimit);
  // Headers and body go out in separate writes; with Nagle's algorithm the body would wait
  // for the client's delayed acknowledgement, some 40 ms per answer.
  http_->set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, which lets a second server share a port that is
  // in use; a taken port must be an error instead.
  http_->set_socket_options([](int sock) {
    // SO_REUSEADDR lets a restarted server take its port again while old connections linger in
    // TIME_WAIT.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // Answers httplib makes on its own (oversized or malformed requests) get the error
  // object too; answers from our handlers already carry their request ID.
  using Reply = httplib::Server::HandlerResponse;
  http_->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (res.has_header("X-Request-Id")) return Reply::Unhandled;
        auto id = newRequestId();
        res.set_header("X-Request-Id", id);
        if (!req.method.empty() && !isDevPath(req)) requests_.add(toRequest(req), id);
        // httplib enforces only the largest limit, so the message looks up the limit of the route
        // that was addressed.
        write(statusError(res.status, unroutedMessage(res.status, bodyLimit(req.method, req.path))),
              id, res);
        return Reply::Handled;
      }));

  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        auto id = res.get_header_value("X-Request-Id");
        if (id.empty()) id = newRequestId();
        // Headers the failed handler had set must not mix with the error answer; only the ID from
        // serve() is carried over, so the answer still matches the request log.
        res.headers.clear();
        res.set_header("X-Request-Id", id);
        write(statusError(500, "internal error: " + what), id, res);
      });

  store_.with([&](State& st) {
    seedAccounts(st.accounts, clock_->now());
    st.hosts.hosts = seedHosts();
  });

  // httplib takes the first pattern that matches, so a specific row has to stand before a broader
  // one of the same method.
  for (const Route& row : routeTable()) add(row);

  // Registered last, so they only see what no route took.
  auto unrouted = [this](const httplib::Request& req, httplib::Response& res) {
    serve(nullptr, req, res);
  };
  http_->Get(".*", unrouted);
  http_->Post(".*", unrouted);
  http_->Put(".*", unrouted);
  http_->Patch(".*", unrouted);
  http_->Delete(".*", unrouted);
  http_->Options(".*", unrouted);
}

Server::~Server() {
  // The sessions and sshd go before the state their principals came from, and the vault
  // stops reaching homes through them.
  store_.setObserver({});
  store_.with([](State& st) { st.vault.homeFinder = {}; });
}

void Server::setAccess(std::unique_ptr<SshAccess> access) {
  access_ = std::move(access);
  store_.with([a = access_.get()](State& st) { st.vault.homeFinder = vaultHomeFinder(*a); });
  store_.setObserver([a = access_.get()](const State& st) { return a->sync(st); });
}

sv::Result<std::string> Server::bind(int port) {
  // Both branches end in the bound port or -1: bind_to_any_port() returns the port it picked,
  // bind_to_port() only whether it worked. If port is 0 and 40123 is picked, the URL ends in
  // 40123.
  int bound =
      port == 0 ? http_->bind_to_any_port(kHost) : (http_->bind_to_port(kHost, port) ? port : -1);
  if (bound < 0)
    return sv::Error::make(
        fmt::format("cannot listen on {}:{}: {}", kHost, port, std::strerror(errno)));
  url_ = fmt::format("{}://{}:{}", scheme_, kHost, bound);
  return url_;
}

bool Server::serve() {
  bool ok = http_->listen_after_bind();
  // Set even when accepting failed, so that stop() does not wait for a loop that has already
  // ended.
  served_.store(true);
  return ok;
}

void Server::stop() {
  // Waits end before the listener does: httplib's listen call joins its request threads, and a
  // handler asleep on the clock would hold it up.
  clock_->interrupt();
  driver_.stop();
  // httplib ignores stop() until its accept loop runs, so wait for that or for its end.
  while (!http_->is_running() && !served_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

size_t Server::bodyLimit(const std::string& method, const std::string& path) const {
  for (const auto& r : routes_)
    if (r.method == method && std::regex_match(path, r.pattern)) return r.bodyLimit;
  return kBodyLimit;
}

void Server::add(Route row) {
  // httplib keeps the lambda long after this call returns, so the lambda shares ownership of the
  // row whose pointer it hands to serve().
  auto shared = std::make_shared<const Route>(std::move(row));
  // unrouted() and bodyLimit() search this list; a route registered with httplib alone would be
  // missing from Allow headers and size messages.
  routes_.push_back({methodName(shared->method), std::regex(shared->pattern), shared->bodyLimit});
  auto h = [this, shared](const httplib::Request& req, httplib::Response& res) {
    serve(shared.get(), req, res);
  };
  switch (shared->method) {
    case Method::Get:
      http_->Get(shared->pattern, h);
      break;
    case Method::Post:
      http_->Post(shared->pattern, h);
      break;
    case Method::Put:
      http_->Put(shared->pattern, h);
      break;
    case Method::Patch:
      http_->Patch(shared->pattern, h);
      break;
    case Method::Delete:
      http_->Delete(shared->pattern, h);
      break;
  }
}

void Server::serve(const Route* row, const httplib::Request& hreq, httplib::Response& res) {
  auto id = newRequestId();
  // Set before anything can fail, since the error handler takes an answer without this header for
  // one of httplib's own.
  res.set_header("X-Request-Id", id);
  Request req = toRequest(hreq);
  req.clientGone = clientGoneProbe(hreq);
  bool control = row ? row->access == Access::Control : req.rawPath().starts_with("/_dev/");
  size_t limit = row ? row->bodyLimit : kBodyLimit;
  if (req.body.size() > limit) {
    if (!control) requests_.add(req, id);
    write(statusError(413, tooLarge(limit)), id, res);
    return;
  }
  if (!control) {
    requests_.add(req, id);
    // Faults act before the row is looked at, so they also reach paths no route serves and
    // requests without a valid credential. When applyFault() returns false, the request goes on as
    // usual.
    if (auto f = faults_.take(req.method, req.rawPath()); f && applyFault(*f, hreq, id, res)) return;
  }
  if (!row) {
    write(unrouted(req), id, res);
    return;
  }
  Call call(*this, req, row->access, row->scope);
  Reply reply;
  // Call::with() may find in mid-handler that the credential is gone; recheck() then throws, and
  // the reply it carries becomes the answer.
  try {
    reply = run(*row, call, id);
  } catch (const CallRefused& refused) {
    reply = refused.reply;
  }
  write(reply, id, res);
}

Reply Server::run(const Route& row, Call& call, const std::string& requestId) {
  if (row.access == Access::Public || row.access == Access::Control) return row.handler(call);
  Reply reply;
  {
    Store::Section section(store_);
    auto resolve = [&] {
      auto now = clock_->now();
      return row.access == Access::Admin ? resolveAdmin(section.state(), now, call.req)
                                         : resolveCaller(section.state(), now, call.req, row.scope);
    };
    auto who = resolve();
    if (!who) return who.error();
    call.caller_ = std::move(*who);
    if (!row.keyed) {
      // An unkeyed handler runs without this section, so the state may change meanwhile. That is
      // why Call::with() opens a new one and rechecks the credential each time.
      section.leave();
      return row.handler(call);
    }
    std::string key = call.req.header("Idempotency-Key");
    if (key.empty())
      return statusError(400, "the Idempotency-Key header is required for this request");
    auto slot = std::pair{call.caller().userId, key};
    auto& ops = section.state().ops;
    // A duplicate that arrives while the first request is being answered waits, then finds the
    // stored answer below. If the first handler threw, nothing was stored and the duplicate runs
    // the handler itself.
    if (ops.answering.contains(slot)) {
      while (ops.answering.contains(slot)) section.wait();
      // The credential may have gone while this request waited.
      who = resolve();
      if (!who) return who.error();
    }
    // Only status and body are kept: a replay lacks the first reply's other headers, and a
    // replayed error body names the first request's ID while X-Request-Id holds the new one. A
    // stored 204 without a body goes out without a Content-Type.
    if (auto it = ops.answers.find(slot); it != ops.answers.end())
      return Reply{.status = it->second.status,
                   .body = it->second.body,
                   .contentType = it->second.body.empty() ? "" : "application/json"};
    ops.answering.insert(slot);
    call.key_ = key;
    // From here Call::with() works in this section instead of opening a second one on the same
    // store.
    call.section_ = &section;
    // A destructor frees the slot even when the handler throws; otherwise duplicates would wait
    // forever. It is declared after section, so it runs while that still exists.
    struct Release {
      Store& store;
      Operations& ops;
      std::pair<int64_t, std::string>& slot;
      ~Release() {
        ops.answering.erase(slot);
        store.notify();
      }
    } release{store_, ops, slot};
    reply = row.handler(call);
    // Stored before release runs, so a woken duplicate finds it. Error replies the handler returns
    // are stored too.
    ops.answers.emplace(slot, StoredAnswer{reply.status, bodyOf(reply, requestId)});
  }
  // Kicked only after the block has closed the section. Replayed answers return earlier and do not
  // get here.
  driver_.kick();
  return reply;
}

void Call::recheck(State& st) {
  auto now = server.clock().now();
  auto who =
      access_ == Access::Admin ? resolveAdmin(st, now, req) : resolveCaller(st, now, req, scope_);
  if (!who) throw CallRefused{std::move(who.error())};
  caller_ = std::move(*who);
}

bool Server::applyFault(const Fault& f, const httplib::Request& req, const std::string& requestId,
                        httplib::Response& res) {
  // The delay combines with what follows: a fault with a delay and status 0 only slows the
  // request, which then reaches its handler.
  if (f.delay.count() > 0) clock_->sleep("fault delay", f.delay);
  if (f.drop) {
    if (dropConnection(req)) return true;
    write(statusError(500, "injected drop: connection not found"), requestId, res);
    return true;
  }
  if (f.status == 0) return false;
  // A given body goes out as plain text whatever the status. Without one, 503 gets the usual error
  // object and 204 just the status.
  if (f.body) {
    res.status = f.status;
    res.set_content(*f.body, "text/plain");
  } else if (f.status >= 400) {
    write(statusError(f.status, fmt::format("injected fault: {} {}", req.method, rawPathOf(req))),
          requestId, res);
  } else {
    res.status = f.status;
  }
  return true;
}

Reply Server::unrouted(const Request& req) const {
  // httplib serves HEAD through the GET handlers, so HEAD is judged as GET.
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string allowed;
  for (const auto& r : routes_) {
    if (r.method == method || !std::regex_match(req.path, r.pattern)) continue;
    // Several rows of one method can match a path, and each method is listed once. The substring
    // test works because no method name contains another. PUT on a path with GET and DELETE rows
    // yields "GET, DELETE".
    if (allowed.find(r.method) != std::string::npos) continue;
    allowed += allowed.empty() ? r.method : ", " + r.method;
  }
  if (allowed.empty())
    return statusError(404, fmt::format("no such endpoint: {} {}", req.method, req.rawPath()));
  Reply r = statusError(
      405, fmt::format("method not allowed: {} {} (allowed: {})", req.method, req.rawPath(), allowed));
  r.headers.push_back({"Allow", allowed});
  return r;
}

}  // namespace devserver
