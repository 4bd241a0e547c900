/*
 * Sends HTTP/1.1 requests over Boost.Asio and OpenSSL, keeping one connection for a scheme, host
 * and port. HttpClient::send looks up or builds the Origin, locks it for the whole request and
 * runs an Exchange coroutine on the Origin's io_context beside a deadline timer and a watch on the
 * caller's context. The Exchange connects, tunnels and shakes hands where needed, then writes the
 * request and reads the answer. It leaves its progress in stage, ec, refusal and connectTimedOut,
 * from which send words the error. A failed exchange costs the Origin its connection, so the next
 * request connects anew.
 */
#include "internal/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstring>
#include <map>
#include <mutex>

#include "internal/ascii.h"
#include "internal/base64.h"
#include "internal/http_proxy.h"
#include "internal/http_read.h"
#include "internal/tls_trust.h"
#include "internal/url.h"

namespace sv {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Connecting alone never waits longer than this, whatever the request's limit.
constexpr std::chrono::seconds kConnectLimit{30};

// "GET" -> "Get", the way request errors name their method.
std::string titleCase(std::string_view method) {
  return upperFirstASCII(lowerASCII(method));
}

std::string durationText(std::chrono::milliseconds d) {
  // Whole seconds print as seconds, other lengths as milliseconds: 120000 gives "120s", 1500 gives
  // "1500ms".
  return d.count() % 1000 == 0 ? fmt::format("{}s", d.count() / 1000)
                               : fmt::format("{}ms", d.count());
}

bool isIPLiteral(const std::string& host) {
  // An in6_addr has 16 bytes, so it also holds the 4 that the IPv4 attempt writes.
  in6_addr ip;
  return inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
}

// The host as it appears in an authority: IPv6 addresses in brackets.
std::string authorityHost(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::string basicCredentials(const ProxyAddress& p) {
  return "Basic " + base64Encode(p.user + ":" + p.password);
}

// Prefers the recorded verification failure, then OpenSSL's reason, then a bare message, as for a
// reset connection. The thread's OpenSSL error queue is emptied so that stale entries do not
// colour a later call; the reason survives this because it is looked up from ec.
std::string tlsFailure(SSL_CTX* ctx, const error_code& ec) {
  std::string verify = TlsTrust::takeVerifyFailure(ctx);
  ERR_clear_error();
  if (!verify.empty()) return "tls: certificate verify failed: " + verify;
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value())))
      return fmt::format("tls: handshake failed: {}", reason);
  }
  return "tls: handshake failed";
}

// Whether the parser refused what arrived (a malformed answer or one past a limit), rather
// than the connection ending before the answer was whole.
bool answerRefused(const error_code& ec) {
  // header_limit only supplies the category here: a socket or TLS error belongs to another one and
  // so is not a refusal.
  return ec.category() == http::make_error_code(http::error::header_limit).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read;
}

// One origin's connection, used by one request at a time. Everything here, its I/O context
// included, is made on the origin's first request.
struct Origin {
  // Held by send until its exchange is over, so requests to one origin queue up while other
  // origins proceed.
  std::mutex mu;
  bool https = false;
  std::string host;  // without brackets
  int port = 0;
  std::optional<ProxyAddress> proxy;
  SSL_CTX* tls = nullptr;  // https only

  asio::io_context io;
  std::optional<tcp::socket> plain;  // http, or a tunnel before its handshake
  std::unique_ptr<TlsStream> secure;
  // Bytes read but not yet parsed belong to the current connection, so drop clears them with it.
  boost::beast::flat_buffer buf;

  // The Origin owns the reference that SSL_CTX_new returned; an SSL made from the context holds
  // one of its own.
  ~Origin() {
    secure.reset();
    plain.reset();
    if (tls) SSL_CTX_free(tls);
  }

  std::string peer() const {
    return proxy ? fmt::format("proxy {}:{}", proxy->host, proxy->port)
                 : fmt::format("{}:{}", host, port);
  }
  // The TCP socket under whichever stream exists, or null; abort closes it directly, without a TLS
  // shutdown.
  tcp::socket* socket() { return secure ? &secure->next_layer() : plain ? &*plain : nullptr; }
  void drop() {
    secure.reset();
    plain.reset();
    buf.clear();
  }
  // A kept connection that the server closed, or that has unasked-for bytes waiting, is not
  // worth sending on.
  bool reusable() {
    tcp::socket* s = socket();
    if (!s || !s->is_open()) return false;
    // The zero timeout makes this a check without waiting. 0 means a quiet, open connection; 1
    // means data, end of stream or a socket error; -1, a failed poll, also counts as not reusable.
    pollfd p{s->native_handle(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
};

// The steps of one request on its origin's connection, run on the origin's I/O context.
class Exchange {
 public:
  // How far the exchange got, by which send picks its error text. tunnel passes through kWrite and
  // kRead as well, for its CONNECT request.
  enum Stage { kConnect, kTunnel, kHandshake, kWrite, kRead };

  // The origin, request and URL are held by reference and must outlive the exchange; send keeps
  // them until io.run has returned.
  Exchange(Origin& o, const HttpRequest& req, const URLParts& t, Clock::time_point connectBy)
      : o_(o), req_(req), t_(t), connectTimer_(o.io, connectBy) {}

  Stage stage = kConnect;
  error_code ec;
  std::string refusal;  // the proxy's answer when it would not open a tunnel
  bool connectTimedOut = false;
  HttpResponse out;

  // Ends whatever the exchange waits for; the exchange then fails at its current step.
  void abort() {
    // Cancelling the resolver ends a name lookup, and closing the socket ends a pending connect,
    // handshake, write or read. The coroutine then finds the error in ec and returns.
    error_code ignored;
    if (resolver_) resolver_->cancel();
    if (tcp::socket* s = o_.socket()) s->close(ignored);
    connectTimer_.cancel();
  }

  asio::awaitable<void> run() {
    // A reusable connection skips connecting, tunnel and handshake and goes straight to talk.
    if (!o_.reusable()) {
      o_.drop();
      connectTimer_.async_wait([this](error_code e) {
        // A handler already queued when the timer is cancelled still runs without an error. By
        // then stage has moved on, so this test keeps it from closing a socket that has just
        // connected.
        if (!e && stage == kConnect) {
          connectTimedOut = true;
          abort();
        }
      });
      co_await connect();
      connectTimer_.cancel();
      if (ec) co_return;
      if (o_.https) {
        if (o_.proxy) {
          stage = kTunnel;
          co_await tunnel();
          // A refused tunnel leaves ec empty, so refusal needs its own test; otherwise the
          // handshake would start on a connection that leads nowhere.
          if (ec || !refusal.empty()) co_return;
        }
        stage = kHandshake;
        SSL* ssl = SSL_new(o_.tls);
        if (!ssl) {
          ec = error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
          co_return;
        }
        // The TLS server name extension carries DNS names, not addresses, so it is left out for an
        // IP literal.
        if (!isIPLiteral(o_.host)) SSL_set_tlsext_host_name(ssl, o_.host.c_str());
        // The stream takes over both the socket and ssl and frees them with itself. From here on
        // socket() finds the connection under secure, so abort still reaches it during the
        // handshake.
        o_.secure = std::make_unique<TlsStream>(std::move(*o_.plain), ssl);
        o_.plain.reset();
        co_await o_.secure->async_handshake(TlsStream::client, asErrorCode(ec));
        if (ec) co_return;
      }
    }
    if (o_.secure) {
      co_await talk(*o_.secure);
    } else {
      co_await talk(*o_.plain);
    }
  }

 private:
  asio::awaitable<void> connect() {
    const std::string& host = o_.proxy ? o_.proxy->host : o_.host;
    const int port = o_.proxy ? o_.proxy->port : o_.port;
    std::vector<tcp::endpoint> to;
    error_code bad;
    // A literal address needs no lookup; a host that does not parse as one goes to the resolver.
    auto ip = asio::ip::make_address(host, bad);
    if (!bad) {
      to.emplace_back(ip, static_cast<unsigned short>(port));
    } else {
      resolver_.emplace(o_.io);
      auto found = co_await resolver_->async_resolve(host, std::to_string(port), asErrorCode(ec));
      resolver_.reset();
      if (ec) co_return;
      for (const auto& e : found) to.push_back(e.endpoint());
    }
    // Stands if there is no address to try; otherwise the attempts below overwrite it, and the
    // last one's error is what remains.
    ec = asio::error::host_not_found;
    for (const tcp::endpoint& e : to) {
      o_.plain.emplace(o_.io);
      o_.plain->open(e.protocol(), ec);
      if (ec) continue;
      // Commands start other programs; they must not inherit the connection.
      fcntl(o_.plain->native_handle(), F_SETFD, FD_CLOEXEC);
      co_await o_.plain->async_connect(e, asErrorCode(ec));
      if (!ec) {
        o_.plain->set_option(tcp::no_delay(true), ec);
        // Failing to set no_delay does not spoil the connection, so that error is discarded.
        ec = {};
        co_return;
      }
      // After an abort the remaining addresses must not be tried, or the exchange would go on past
      // its time-out or cancellation.
      if (connectTimedOut || ec == asio::error::operation_aborted) co_return;
    }
    o_.plain.reset();
  }

  asio::awaitable<void> tunnel() {
    const std::string authority = fmt::format("{}:{}", authorityHost(o_.host), o_.port);
    http::request<http::empty_body> r{http::verb::connect, authority, 11};
    r.set(http::field::host, authority);
    // The proxy's credentials go to the proxy alone, never into the tunnel.
    if (!o_.proxy->user.empty())
      r.set(http::field::proxy_authorization, basicCredentials(*o_.proxy));
    stage = kWrite;
    co_await http::async_write(*o_.plain, r, asErrorCode(ec));
    if (ec) co_return;
    stage = kRead;
    ResponseParser<http::empty_body> p;
    p.skip(true);  // a tunnel's answer has no body; an error's is not worth reading
    co_await http::async_read_header(*o_.plain, o_.buf, p, asErrorCode(ec));
    if (ec) co_return;
    const auto& res = p.get();
    // Integer division keeps the first digit: 200 and 204 give 2 and open the tunnel, 407 gives 4
    // and does not.
    if (res.result_int() / 100 != 2) {
      refusal = fmt::format("{}:{} refused the tunnel: {} {}", o_.proxy->host, o_.proxy->port,
                            res.result_int(), std::string_view(res.reason()));
    }
    // The buffer next receives decrypted data, so nothing left from the proxy's plain answer may
    // stay in it.
    o_.buf.clear();
  }

  // The request line and headers a server expects, in the order the previous client wrote
  // them: sorted by name.
  http::request<http::string_body> message() const {
    // Only plain http is addressed to the proxy itself. An https request travels inside the tunnel
    // and looks as if sent directly.
    const bool viaProxy = o_.proxy && !o_.https;
    // The Host header names the port only when it is not the scheme's own: https on 443 gives
    // "example.com", on 8443 "example.com:8443".
    const bool defaultPort = o_.port == (o_.https ? 443 : 80);
    std::string host = authorityHost(o_.host);
    if (!defaultPort) host += fmt::format(":{}", o_.port);
    HttpHeaders h = req_.headers;
    // Headers the caller set win, whatever their case; the defaults below fill gaps. h is a copy,
    // so the request stays unchanged.
    auto has = [&](std::string_view name) {
      return std::any_of(h.begin(), h.end(),
                         [&](const auto& kv) { return equalFoldASCII(kv.first, name); });
    };
    const bool body = req_.body && !req_.body->empty();
    if (!has("Host")) h.emplace_back("Host", host);
    if (!has("Accept")) h.emplace_back("Accept", "*/*");
    if (body) {
      if (!has("Content-Type")) h.emplace_back("Content-Type", "text/plain");
      if (!has("Content-Length"))
        h.emplace_back("Content-Length", std::to_string(req_.body->size()));
    } else if ((req_.method == "POST" || req_.method == "PUT" || req_.method == "PATCH") &&
               !has("Content-Length")) {
      // Tells the server that no body follows, for methods where it would expect one.
      h.emplace_back("Content-Length", "0");
    }
    if (viaProxy && !o_.proxy->user.empty() && !has("Proxy-Authorization"))
      h.emplace_back("Proxy-Authorization", basicCredentials(*o_.proxy));
    // A stable sort keeps repeated headers of one name in the caller's order.
    std::stable_sort(h.begin(), h.end(),
                     [](const auto& a, const auto& b) { return lessFoldASCII(a.first, b.first); });

    http::request<http::string_body> r;
    r.method_string(req_.method);
    r.target(viaProxy ? fmt::format("http://{}:{}{}", authorityHost(o_.host), o_.port, t_.path)
                      : t_.path);
    r.version(11);
    // insert adds a field beside others of the same name, where set would replace them.
    for (const auto& [k, v] : h) r.insert(k, v);
    if (body) r.body() = *req_.body;
    return r;
  }

  template <class Stream>
  asio::awaitable<void> talk(Stream& s) {
    stage = kWrite;
    auto r = message();
    http::request_serializer<http::string_body> sr(r);
    co_await http::async_write(s, sr, asErrorCode(ec));
    if (ec) co_return;

    stage = kRead;
    // A HEAD answer may announce a length but carries no body, so the reader must be told not to
    // wait for one.
    const ResponseRead got =
        co_await readResponse(s, o_.buf, req_.method == "HEAD", req_.maxBody, out);
    ec = got.ec;
    if (ec) co_return;
    // The rest of a capped body is still on the wire: this connection cannot carry another
    // request.
    if (got.capped || !got.keepAlive) o_.drop();
  }

  Origin& o_;
  const HttpRequest& req_;
  const URLParts& t_;
  asio::steady_timer connectTimer_;
  std::optional<tcp::resolver> resolver_;
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  // Answer headers were sorted stably, so among repeated names the first to arrive is returned.
  for (const auto& [k, v] : headers)
    if (equalFoldASCII(k, name)) return v;
  return {};
}

// mu guards the map alone. Entries are not removed while the client lives and sit behind
// unique_ptr, so an Origin pointer stays valid after mu is released.
struct HttpClient::Impl {
  HttpOptions opts;
  std::shared_ptr<TlsTrust> trust;
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Origin>> origins;

  Result<Origin*> origin(const URLParts& t);
};

// Finds or builds the Origin under mu, so two threads cannot make the same one twice. The proxy is
// chosen once per origin and then kept. A failure stores nothing, and the next request tries
// again.
Result<Origin*> HttpClient::Impl::origin(const URLParts& t) {
  std::lock_guard lock(mu);
  std::string key = fmt::format("{}://[{}]:{}", t.scheme, t.host, t.port);
  if (auto it = origins.find(key); it != origins.end()) return it->second.get();
  auto proxy = proxyFor(t.scheme, t.host, t.port, opts.getenv);
  if (!proxy) return proxy.error();

  auto o = std::make_unique<Origin>();
  o->https = t.scheme == "https";
  o->host = t.host;
  o->port = t.port;
  o->proxy = std::move(*proxy);
  if (o->https) {
    o->tls = SSL_CTX_new(TLS_client_method());
    if (!o->tls) {
      unsigned long e = ERR_get_error();
      ERR_clear_error();
      const char* reason = e ? ERR_reason_error_string(e) : nullptr;
      return Error::make(reason ? fmt::format("tls: {}", reason) : "tls: no context");
    }
    trust->configure(o->tls, t.host);
  }
  return (origins[key] = std::move(o)).get();
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl.
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpOptions opts) {
  // Must come before opts is moved into impl below, as it reads its fields.
  auto trust = TlsTrust::load(opts.caFile, opts.certDir, opts.insecure);
  if (!trust) return trust.error();
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->trust = std::move(*trust);
  // The constructor is private, out of make_unique's reach.
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& req) {
  if (ctx.canceled()) return canceledError();
  // Taken before the origin's lock, so time spent waiting for another request counts against the
  // limit.
  const auto start = Clock::now();
  // The opening of the error texts, with the URL redacted so that secrets in it are not printed.
  std::string what = fmt::format("{} \"{}\"", titleCase(req.method), redactURL(req.url));
  auto target = parseURL(req.url);
  if (!target) return Error::wrap(what, target.error());
  auto found = impl_->origin(*target);
  if (!found) return Error::wrap(what, found.error());
  Origin& o = **found;
  std::lock_guard lock(o.mu);

  const std::chrono::milliseconds limit = req.timeout.value_or(impl_->opts.timeout);
  const auto deadline = start + limit;
  // Connecting ends at the earlier of the two: a 120 s limit allows it 30 s, a 10 s limit just 10
  // s.
  Exchange x(o, req, *target, std::min(deadline, start + kConnectLimit));
  enum { kRunning, kDone, kCanceled, kTimedOut } reason = kRunning;

  // The request, a timer for its deadline and a watch on the context share one thread: the
  // first of them to end stops the other two.
  o.io.restart();
  asio::steady_timer timer(o.io, deadline);
  timer.async_wait([&](error_code e) {
    // A cancelled wait arrives with an error, and a late one finds reason already set; neither may
    // abort anything.
    if (e || reason != kRunning) return;
    reason = kTimedOut;
    x.abort();
  });
  std::optional<asio::posix::stream_descriptor> watch;
  // stream_descriptor closes the descriptor it holds, so it gets a duplicate and the context keeps
  // its own. Without a descriptor there is no watch, and cancellation is noticed only by the
  // checks before and after the exchange.
  if (int fd = ctx.fd() >= 0 ? fcntl(ctx.fd(), F_DUPFD_CLOEXEC, 0) : -1; fd >= 0) {
    watch.emplace(o.io, fd);
    watch->async_wait(asio::posix::stream_descriptor::wait_read, [&](error_code e) {
      if (e || reason != kRunning) return;
      reason = kCanceled;
      x.abort();
    });
  }
  std::exception_ptr thrown;
  // Runs when the coroutine ends, however it ends. A time-out or cancellation recorded earlier is
  // kept; cancelling the other two waits leaves the io_context without work, so run returns.
  asio::co_spawn(o.io, x.run(), [&](std::exception_ptr e) {
    thrown = e;
    if (reason == kRunning) reason = kDone;
    timer.cancel();
    if (watch) watch->cancel();
  });
  // Blocks the calling thread until the handlers have finished, which is why they may capture
  // locals by reference.
  o.io.run();

  const bool failed = thrown || x.ec || !x.refusal.empty() || reason != kDone;
  if (!failed) return std::move(x.out);
  // The connection may be stuck in the middle of a message, so it must not carry another request.
  o.drop();
  if (thrown) {
    // The HTTP layer throws on a request it cannot hold, such as a header field over 64 KiB
    // (a token the service handed out, say): that request fails, the program goes on.
    std::string why;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      why = e.what();
    }
    return Error::make(fmt::format("{}: cannot send the request: {}", what, why));
  }
  if (reason == kCanceled || ctx.canceled()) return canceledError();
  // With a limit of 30 s or less the connect timer expires at the same instant as the deadline and
  // may run first. The clock test still reports this as the request's time-out.
  if (reason == kTimedOut || Clock::now() >= deadline)
    return Error::make(fmt::format("{}: request timed out after {}", what, durationText(limit)));
  std::string why;
  if (x.connectTimedOut) {
    why = fmt::format("connecting to {} timed out", o.peer());
  } else if (!x.refusal.empty()) {
    why = "proxy " + x.refusal;
  } else {
    switch (x.stage) {
      case Exchange::kConnect:
      case Exchange::kTunnel:
        why = fmt::format("could not connect to {}", o.peer());
        break;
      case Exchange::kHandshake:
        why = tlsFailure(o.tls, x.ec);
        break;
      case Exchange::kWrite:
        why = "connection lost while sending the request";
        break;
      case Exchange::kRead:
        why = answerRefused(x.ec) ? "cannot read the response: " + x.ec.message()
                                  : "connection lost while reading the response";
        break;
    }
  }
  return Error::make(fmt::format("{}: {}", what, why));
}

}  // namespace sv
