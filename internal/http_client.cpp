#include "internal/http_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/err.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "internal/ascii.h"
#include "internal/http_proxy.h"
#include "internal/tls_trust.h"
#include "internal/url.h"

namespace sv {
namespace {

using Clock = std::chrono::steady_clock;

// "GET" -> "Get", the way request errors name their method.
std::string titleCase(std::string_view method) {
  return upperFirstASCII(lowerASCII(method));
}

std::string durationText(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? fmt::format("{}s", d.count() / 1000)
                               : fmt::format("{}ms", d.count());
}

struct Origin {
  std::mutex mu;  // one request at a time, so a watchdog only ever stops its own request
  std::unique_ptr<httplib::ClientImpl> cli;
  SSL_CTX* tls = nullptr;  // owned by cli; null for http
  std::string proxy;       // "host:port" when requests go through a proxy
};

// Ends a request from a second thread: at once when the context is cancelled, or at the
// deadline. stop() shuts the socket down, which ends any blocked read or write; it is
// repeated until the request returns, because a connection still being set up only takes
// it once established.
class Watchdog {
 public:
  enum Reason { kNone, kCanceled, kTimedOut };

  Watchdog(const Context& ctx, httplib::ClientImpl& cli, Clock::time_point deadline)
      : ctx_(ctx), cli_(cli), deadline_(deadline) {
    if (pipe2(done_, O_CLOEXEC) == 0) thread_ = std::thread([this] { run(); });
  }
  ~Watchdog() { finish(); }

  bool ok() const { return thread_.joinable(); }

  Reason finish() {
    if (thread_.joinable()) {
      char c = 1;
      [[maybe_unused]] auto n = write(done_[1], &c, 1);
      thread_.join();
    }
    for (int& fd : done_)
      if (fd >= 0) close(std::exchange(fd, -1));
    return reason_.load();
  }

 private:
  void run() {
    pollfd fds[2] = {{done_[0], POLLIN, 0}, {ctx_.fd(), POLLIN, 0}};
    for (;;) {
      bool fired = reason_.load() != kNone;
      int wait = 5;
      if (!fired) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
      }
      int r = poll(fds, fired ? 1 : 2, wait);
      if (r < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (!fired) {
        if (ctx_.canceled()) {
          reason_ = kCanceled;
        } else if (Clock::now() >= deadline_) {
          reason_ = kTimedOut;
        } else {
          continue;
        }
      }
      cli_.stop();
    }
  }

  const Context& ctx_;
  httplib::ClientImpl& cli_;
  Clock::time_point deadline_;
  int done_[2] = {-1, -1};
  std::atomic<Reason> reason_{kNone};
  std::thread thread_;
};

std::string tlsFailure(SSL_CTX* ctx) {
  std::string verify = TlsTrust::takeVerifyFailure(ctx);
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!verify.empty()) return "tls: certificate verify failed: " + verify;
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  return reason ? fmt::format("tls: handshake failed: {}", reason) : "tls: handshake failed";
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFoldASCII(k, name)) return v;
  return {};
}

struct HttpClient::Impl {
  HttpOptions opts;
  std::shared_ptr<TlsTrust> trust;
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Origin>> origins;

  Result<Origin*> origin(const URLParts& t);
  std::string transportFailure(const Origin& o, const URLParts& t, httplib::Error err);
};

Result<Origin*> HttpClient::Impl::origin(const URLParts& t) {
  std::lock_guard lock(mu);
  std::string key = fmt::format("{}://[{}]:{}", t.scheme, t.host, t.port);
  if (auto it = origins.find(key); it != origins.end()) return it->second.get();
  auto proxy = proxyFor(t.scheme, t.host, t.port, opts.getenv);
  if (!proxy) return proxy.error();

  auto o = std::make_unique<Origin>();
  if (t.scheme == "https") {
    auto c = std::make_unique<httplib::SSLClient>(t.host, t.port);
    // The handshake itself checks the chain and the host name against our own trust store;
    // the library's check would load the whole CA bundle first.
    c->enable_server_certificate_verification(false);
    o->tls = c->ssl_context();
    trust->configure(o->tls, t.host);
    o->cli = std::move(c);
  } else {
    o->cli = std::make_unique<httplib::ClientImpl>(t.host, t.port);
  }
  httplib::ClientImpl& c = *o->cli;
  c.set_keep_alive(true);
  c.set_url_encode(false);  // paths arrive escaped already
  c.set_follow_location(false);
  c.set_tcp_nodelay(true);
  if (*proxy) {
    const ProxyAddress& p = **proxy;
    c.set_proxy(p.host, p.port);
    if (!p.user.empty()) {
      // The library would repeat the proxy's credentials in every request sent through the
      // tunnel, handing them to the server.
      if (o->tls)
        return Error::make("https through a proxy that needs credentials is not supported");
      c.set_proxy_basic_auth(p.user, p.password);
    }
    o->proxy = fmt::format("{}:{}", p.host, p.port);
  }
  return (origins[key] = std::move(o)).get();
}

std::string HttpClient::Impl::transportFailure(const Origin& o, const URLParts& t,
                                               httplib::Error err) {
  std::string peer = o.proxy.empty() ? fmt::format("{}:{}", t.host, t.port) : "proxy " + o.proxy;
  switch (err) {
    case httplib::Error::Connection:
      return fmt::format("could not connect to {}", peer);
    case httplib::Error::ConnectionTimeout:
      return fmt::format("connecting to {} timed out", peer);
    case httplib::Error::Read:
      return "connection lost while reading the response";
    case httplib::Error::Write:
      return "connection lost while sending the request";
    case httplib::Error::SSLConnection:
      return tlsFailure(o.tls);
    case httplib::Error::Compression:
      return "could not decompress the response";
    default:
      return lowerASCII(httplib::to_string(err));
  }
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpOptions opts) {
  auto trust = TlsTrust::load(opts.caFile, opts.certDir, opts.insecure);
  if (!trust) return trust.error();
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->trust = std::move(*trust);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& req) {
  if (ctx.canceled()) return canceledError();
  auto start = Clock::now();
  std::string what = fmt::format("{} \"{}\"", titleCase(req.method), redactURL(req.url));
  auto target = parseURL(req.url);
  if (!target) return Error::wrap(what, target.error());
  auto found = impl_->origin(*target);
  if (!found) return Error::wrap(what, found.error());
  Origin& o = **found;
  std::lock_guard lock(o.mu);

  httplib::Request hr;
  hr.method = req.method;
  hr.path = target->path;
  for (const auto& [k, v] : req.headers) hr.headers.emplace(k, v);
  if (req.body) hr.body = *req.body;
  HttpResponse out;
  bool capped = false;
  hr.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    size_t room = req.maxBody - out.body.size();
    out.body.append(data, std::min(n, room));
    capped = n > room;
    return !capped;
  };

  // The watchdog enforces the overall limit; the library's own time-outs only bound single
  // waits, and are set for each request because its limit may differ from the last one's.
  const std::chrono::milliseconds limit = req.timeout.value_or(impl_->opts.timeout);
  o.cli->set_connection_timeout(
      std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(30)));
  o.cli->set_read_timeout(limit);
  o.cli->set_write_timeout(limit);

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  Watchdog::Reason reason;
  bool ok;
  {
    Watchdog dog(ctx, *o.cli, start + limit);
    if (!dog.ok()) return Error::wrap(what, Error::make(fmt::format("pipe: {}", strerror(errno))));
    ok = o.cli->send(hr, res, err);
    reason = dog.finish();
  }
  if (capped) {
    // The rest of the body is still on the wire: this connection cannot carry another request.
    o.cli->stop();
    ok = true;
  }
  if (!ok) {
    if (reason == Watchdog::kCanceled || ctx.canceled()) return canceledError();
    // The library's own wait may end at the deadline just before the watchdog does.
    if (reason == Watchdog::kTimedOut || Clock::now() >= start + limit)
      return Error::make(fmt::format("{}: request timed out after {}", what, durationText(limit)));
    return Error::make(fmt::format("{}: {}", what, impl_->transportFailure(o, *target, err)));
  }
  out.status = res.status;
  out.truncated = capped;
  out.headers.assign(res.headers.begin(), res.headers.end());
  return out;
}

}  // namespace sv
