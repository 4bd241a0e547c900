#include "cmd/skelvane/auth/browser_login.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/core/display.h"
#include "internal/syserror.h"
#include "internal/urlescape.h"

namespace skelvane {
namespace {

using skelvaneapi::Tokens;

std::string base64URL(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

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

// The page the browser shows when it comes back to the callback.
void loginPage(httplib::Response& res, int status, std::string_view title,
               std::string_view message) {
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
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.status = status;
  res.set_content(page, "text/html; charset=utf-8");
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

// The local web server on its own thread; shut down and joined when the object goes.
class CallbackServer {
 public:
  CallbackServer() {
    srv_.set_read_timeout(10, 0);
    // Bounds how long shutting down waits for a browser's idle kept-alive connection.
    srv_.set_keep_alive_timeout(2);
  }
  ~CallbackServer() {
    if (!thread_.joinable()) return;
    srv_.stop();
    thread_.join();
  }
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // The port on 127.0.0.1, or the error of binding it.
  sv::Result<int> listen() {
    errno = 0;
    int port = srv_.bind_to_any_port("127.0.0.1");
    if (port < 0) {
      return sv::Error::make(errno ? sv::errnoText(errno) : std::string("cannot bind a port"));
    }
    return port;
  }
  void serve(const httplib::Server::Handler& callback) {
    for (auto route :
         {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
          &httplib::Server::Delete, &httplib::Server::Patch, &httplib::Server::Options}) {
      (srv_.*route)("/callback", callback);
    }
    thread_ = std::thread([this] {
      srv_.listen_after_bind();
      ended_ = true;
    });
    // stop() only takes effect once the server runs.
    while (!srv_.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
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
  return base64URL(b.data(), n);
}

std::string codeChallenge(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return base64URL(d, sizeof d);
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

  srv.serve([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(st.mu);
    if (st.done) {
      return loginPage(res, 409, "Already signed in",
                       "This sign-in is complete. You can close this tab.");
    }
    if (req.method != "GET" || !sameSecret(queryParam(req.target, "state"), *state)) {
      return loginPage(res, 400, "Sign-in failed",
                       "The sign-in state did not match. Run `skelvane login` again.");
    }
    sv::Result<Tokens> outcome = sv::Error::make("sign-in failed: no code returned");
    if (std::string e = queryParam(req.target, "error"); !e.empty()) {
      outcome = sv::makeError<loginError>(e, queryParam(req.target, "error_description"));
    } else if (std::string code = queryParam(req.target, "code"); !code.empty()) {
      outcome = api.ExchangeCLICode(ctx, code, *verifier, callbackURL);
    }
    if (outcome) {
      loginPage(res, 200, "Signed in to skelvane",
                "You can close this tab and return to the terminal.");
    } else {
      loginPage(res, 200, "Sign-in failed",
                outcome.error().message() + ". Return to the terminal.");
    }
    st.done = true;
    st.result = std::move(outcome);
    char c = 1;
    [[maybe_unused]] auto n = write(st.wake.fd[1], &c, 1);
  });

  if (sv::Error e = a.openBrowser(browserURL)) {
    return sv::makeError<fallbackError>("cannot open a browser: " + e.message());
  }
  printSafe(a.err(), "Opened the browser to sign in. If it did not open, visit:\n{}\n", browserURL);
  return awaitCallback(ctx, st, wait);
}

}  // namespace skelvane
