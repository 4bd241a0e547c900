#include "cmd/skelvane/auth/browser_login.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/display.h"
#include "internal/base64.h"
#include "internal/syserror.h"
#include "internal/urlescape.h"

namespace skelvane {
namespace {

using skelvaneapi::Tokens;

// Equal secrets, compared in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The first value of key in the query of a request target, as browsers and form encoders
// write it (spaces as "+"); pairs that do not decode, or that hold a ";", are skipped.
std::string queryParam(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    if (pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto k = sv::unescape(pair.substr(0, eq), true);
    if (!k || *k != key) continue;
    auto v = sv::unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (v) return *v;
  }
  return "";
}

// Text placed in HTML: everything that could open markup or end an attribute becomes an
// entity, and NUL becomes U+FFFD.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += "&#43;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What the callback answers: a status and, unless it is a bare refusal, a page.
struct Page {
  int status = 200;
  std::string html;
};

// The page the browser shows when it comes back to the callback.
Page loginPage(int status, std::string_view title, std::string_view message) {
  const std::string t = htmlEscape(title);
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      t +
      " \u00B7 skelvane</title>\n"
      "<style>\n"
      "body{max-width:32rem;margin:15vh auto 0;padding:0 1rem;"
      "font:16px system-ui,-apple-system,\"Segoe UI\",sans-serif;color:#222}\n"
      "@media (prefers-color-scheme:dark){body{background:#111;color:#ddd}}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>" +
      t + "</h1>\n<p>" + htmlEscape(message) +
      "</p>\n"
      "</body>\n"
      "</html>\n";
  return {status, std::move(page)};
}

// Both ends of a pipe, closed when the object goes.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// What the first accepted callback decided, and the descriptor that wakes the waiting command.
struct CallbackState {
  std::mutex mu;
  bool done = false;
  std::optional<sv::Result<Tokens>> result;
  Pipe wake;
};

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

auto into(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// The local web server, on a few threads of its own; shut down and joined when the object
// goes. A browser may open several connections and keep them alive; each is served on its own,
// so a second visit can wait for the first one's sign-in to finish.
class CallbackServer {
 public:
  // The callback's answer to a request (its method and target), run while the browser waits.
  using Handler = std::function<Page(const std::string& method, const std::string& target)>;

  CallbackServer() = default;
  ~CallbackServer() {
    if (threads_.empty()) return;
    std::vector<std::shared_ptr<tcp::socket>> idle;
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      for (const auto& [c, waiting] : conns_)
        if (waiting) idle.push_back(c);
    }
    // A connection in the middle of a request finishes it; one waiting for its next request
    // is closed now.
    asio::post(acceptor_.get_executor(), [this] {
      error_code ignored;
      acceptor_.close(ignored);
    });
    for (auto& c : idle) {
      asio::post(c->get_executor(), [c] {
        error_code ignored;
        c->cancel(ignored);
      });
    }
    for (auto& t : threads_) t.join();
  }
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // The port on 127.0.0.1, or the error of binding it.
  sv::Result<int> listen() {
    error_code ec;
    tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(at.protocol(), ec);
    if (!ec) {
      fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
      acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return sv::Error::make(ec.category() == boost::system::system_category()
                                 ? sv::errnoText(ec.value())
                                 : std::string("cannot bind a port"));
    }
    return static_cast<int>(acceptor_.local_endpoint().port());
  }

  void serve(Handler callback) {
    handler_ = std::move(callback);
    asio::co_spawn(acceptor_.get_executor(), accept(), asio::detached);
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
  }

 private:
  static constexpr int kThreads = 4;
  static constexpr int kMaxRequests = 5;  // on one connection, then it is closed
  static constexpr std::chrono::seconds kIdle{2}, kRead{10};

  asio::awaitable<void> accept() {
    for (;;) {
      error_code ec;
      auto sock = std::make_shared<tcp::socket>(asio::make_strand(io_));
      co_await acceptor_.async_accept(*sock, into(ec));
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec) continue;
      fcntl(sock->native_handle(), F_SETFD, FD_CLOEXEC);
      {
        std::lock_guard l(mu_);
        if (stopping_) co_return;
        conns_[sock] = false;
      }
      asio::co_spawn(sock->get_executor(), session(sock), asio::detached);
    }
  }

  // Marks the connection as waiting for a request (closed at shutdown) or busy with one; false
  // once the server is shutting down.
  bool waiting(const std::shared_ptr<tcp::socket>& sock, bool idle) {
    std::lock_guard l(mu_);
    conns_[sock] = idle;
    return !stopping_;
  }

  // Reads into buf for at most `limit`; the connection is closed when that passes.
  asio::awaitable<error_code> readTimed(tcp::socket& sock, boost::beast::flat_buffer& buf,
                                        http::request_parser<http::string_body>* p,
                                        std::chrono::seconds limit) {
    asio::steady_timer timer(sock.get_executor(), limit);
    bool late = false;
    timer.async_wait([&](error_code e) {
      if (e) return;
      late = true;
      error_code ignored;
      sock.cancel(ignored);
    });
    error_code ec;
    if (p) {
      co_await http::async_read(sock, buf, *p, into(ec));
    } else {
      size_t n = co_await sock.async_read_some(buf.prepare(4096), into(ec));
      buf.commit(n);
    }
    timer.cancel();
    // The timer's handler runs before this coroutine goes on, so `late` is final here.
    co_await asio::post(sock.get_executor(), asio::use_awaitable);
    if (late) ec = asio::error::timed_out;
    co_return ec;
  }

  asio::awaitable<void> session(std::shared_ptr<tcp::socket> sock) {
    boost::beast::flat_buffer buf;
    for (int served = 0; served < kMaxRequests; ++served) {
      if (buf.size() == 0) {
        if (!waiting(sock, true)) break;
        error_code ec = co_await readTimed(*sock, buf, nullptr, kIdle);
        if (!waiting(sock, false) || ec) break;
      }
      http::request_parser<http::string_body> p;
      p.header_limit(8192);
      p.body_limit(1 << 20);
      error_code ec = co_await readTimed(*sock, buf, &p, kRead);
      bool close = served + 1 == kMaxRequests;
      std::string out;
      if (ec == http::error::body_limit) {
        out = response(413, {}, false, true);
        close = true;
      } else if (ec) {
        // A request that does not parse gets an answer; a connection that went quiet or away,
        // none.
        if (ec == http::error::end_of_stream ||
            ec.category() != http::make_error_code(http::error::end_of_stream).category())
          break;
        out = response(400, {}, false, true);
        close = true;
      } else {
        const auto& req = p.get();
        close = close || !req.keep_alive();
        Page page = route(std::string(req.method_string()), std::string(req.target()));
        std::lock_guard l(mu_);
        close = close || stopping_;
        out = response(page.status, page.html, req.method() == http::verb::head, close);
      }
      co_await asio::async_write(*sock, asio::buffer(out), into(ec));
      if (ec || close) break;
    }
    error_code ignored;
    sock->shutdown(tcp::socket::shutdown_both, ignored);
    sock->close(ignored);
    std::lock_guard l(mu_);
    conns_.erase(sock);
  }

  // The callback takes any of the usual methods on its one path; everything else is not found.
  Page route(const std::string& method, const std::string& target) {
    static const char* const kKnown[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                         "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (std::find(std::begin(kKnown), std::end(kKnown), method) == std::end(kKnown))
      return {400, ""};
    static const char* const kServed[] = {"GET",    "HEAD",  "POST",   "PUT",
                                          "DELETE", "PATCH", "OPTIONS"};
    auto path = sv::unescape(std::string_view(target).substr(0, target.find('?')), false);
    if (!path || *path != "/callback" ||
        std::find(std::begin(kServed), std::end(kServed), method) == std::end(kServed)) {
      return {404, ""};
    }
    return handler_(method, target);
  }

  // The answer on the wire. Header names in alphabetical order; a page is never cached and
  // never names its address to another site.
  static std::string response(int status, const std::string& html, bool head, bool close) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status,
                                  std::string_view(http::obsolete_reason(
                                      http::int_to_status(static_cast<unsigned>(status)))));
    if (head) out += "Accept-Ranges: bytes\r\n";
    if (!html.empty()) out += "Cache-Control: no-store\r\n";
    if (close) out += "Connection: close\r\n";
    out += fmt::format("Content-Length: {}\r\n", html.size());
    if (!html.empty()) out += "Content-Type: text/html; charset=utf-8\r\n";
    if (!close)
      out += fmt::format("Keep-Alive: timeout={}, max={}\r\n", kIdle.count(), kMaxRequests);
    if (!html.empty()) out += "Referrer-Policy: no-referrer\r\n";
    out += "\r\n";
    if (!head) out += html;
    return out;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{asio::make_strand(io_)};
  Handler handler_;
  std::mutex mu_;
  bool stopping_ = false;
  std::map<std::shared_ptr<tcp::socket>, bool> conns_;  // each open connection: idle or not
  std::vector<std::thread> threads_;
};

sv::Error browserTimeout() {
  return sv::Error::make(
      "timed out waiting for the browser sign-in; run `skelvane login` again (or `skelvane "
      "login --device`)");
}

// Waits for the callback's outcome, the time limit or cancellation, whichever comes first.
sv::Result<Tokens> awaitCallback(const sv::Context& ctx, CallbackState& st,
                                 std::chrono::milliseconds wait) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + wait;
  for (;;) {
    if (ctx.canceled()) return ctx.err();
    {
      std::lock_guard<std::mutex> l(st.mu);
      if (st.result) return std::move(*st.result);
    }
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return browserTimeout();
    pollfd fds[2] = {{ctx.fd(), POLLIN, 0}, {st.wake.fd[0], POLLIN, 0}};
    int ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    if (poll(fds, 2, ms) < 0 && errno != EINTR) return sv::sysError("poll", "", errno);
  }
}

}  // namespace

sv::Result<std::string> randomURLSafe(size_t n) {
  std::vector<unsigned char> b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
    return sv::Error::make("read random bytes: the system's random source failed");
  }
  return sv::base64URLEncode(std::string_view(reinterpret_cast<const char*>(b.data()), n));
}

std::string codeChallenge(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return sv::base64URLEncode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string probeCLILogin(const sv::Context& ctx, sv::HttpClient& hc, const std::string& server) {
  auto res = hc.send(ctx, {.method = "GET", .url = server + "/auth/cli/start"});
  if (!res) return fmt::format("cannot reach {}: {}", server, res.error().message());
  if (res->status == 400) return "";
  return fmt::format("the server does not offer browser sign-in (HTTP {})", res->status);
}

sv::Result<Tokens> browserLogin(app& a, const sv::Context& ctx, const skelvaneapi::Client& api,
                                sv::HttpClient& hc, const std::string& server,
                                const std::string& provider, const std::string& invite,
                                std::chrono::milliseconds wait) {
  if (std::string reason = probeCLILogin(ctx, hc, server); !reason.empty()) {
    return sv::makeError<fallbackError>(reason);
  }
  auto verifier = randomURLSafe(32);
  if (!verifier) return verifier.error();
  auto state = randomURLSafe(24);
  if (!state) return state.error();
  // Everything the server's handler uses is declared before the server, so it outlives
  // the server's thread.
  std::string callbackURL;
  CallbackState st;
  CallbackServer srv;
  auto port = srv.listen();
  if (!port) {
    return sv::makeError<fallbackError>("cannot listen on 127.0.0.1: " + port.error().message());
  }
  callbackURL = fmt::format("http://127.0.0.1:{}/callback", *port);

  std::map<std::string, std::vector<std::string>> query = {
      {"code_challenge", {codeChallenge(*verifier)}},
      {"code_challenge_method", {"S256"}},
      {"redirect_uri", {callbackURL}},
      {"state", {*state}},
  };
  if (!invite.empty()) query["invite"] = {invite};
  if (!provider.empty()) query["provider"] = {provider};
  const std::string browserURL = server + "/auth/cli/start?" + sv::encodeValues(query);

  srv.serve([&](const std::string& method, const std::string& target) {
    std::lock_guard<std::mutex> l(st.mu);
    if (st.done) {
      return loginPage(409, "Already signed in",
                       "This sign-in is complete. You can close this tab.");
    }
    if (method != "GET" || !sameSecret(queryParam(target, "state"), *state)) {
      return loginPage(400, "Sign-in failed",
                       "The sign-in state did not match. Run `skelvane login` again.");
    }
    sv::Result<Tokens> outcome = sv::Error::make("sign-in failed: no code returned");
    if (std::string e = queryParam(target, "error"); !e.empty()) {
      outcome = sv::makeError<loginError>(e, queryParam(target, "error_description"));
    } else if (std::string code = queryParam(target, "code"); !code.empty()) {
      outcome = api.ExchangeCLICode(ctx, code, *verifier, callbackURL);
    }
    Page page = outcome ? loginPage(200, "Signed in to skelvane",
                                    "You can close this tab and return to the terminal.")
                        : loginPage(200, "Sign-in failed",
                                    outcome.error().message() + ". Return to the terminal.");
    st.done = true;
    st.result = std::move(outcome);
    char c = 1;
    [[maybe_unused]] auto n = write(st.wake.fd[1], &c, 1);
    return page;
  });

  if (sv::Error e = a.openBrowser(browserURL)) {
    return sv::makeError<fallbackError>("cannot open a browser: " + e.message());
  }
  printSafe(a.err(), "Opened the browser to sign in. If it did not open, visit:\n{}\n", browserURL);
  return awaitCallback(ctx, st, wait);
}

}  // namespace skelvane
