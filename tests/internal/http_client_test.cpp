#include "internal/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace sv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a server on a random loopback port for the life of the object. Handlers that block
// wait on `release`, which is set before the server stops.
template <class S>
struct Running {
  S& srv;
  int port;
  std::thread th;
  std::atomic<bool> release{false};

  explicit Running(S& s) : srv(s) {
    srv.set_tcp_nodelay(true);
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Running() {
    release = true;
    srv.stop();
    th.join();
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(std::is_same_v<S, httplib::Server> ? "http" : "https") + "://" + host + ":" +
           std::to_string(port) + path;
  }
  void block(std::chrono::seconds most) {
    for (auto end = Clock::now() + most; !release && Clock::now() < end;)
      std::this_thread::sleep_for(5ms);
  }
};

std::unique_ptr<HttpClient> newClient(HttpOptions opts = {}) {
  auto c = HttpClient::create(std::move(opts));
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

HttpResponse mustSend(HttpClient& c, HttpRequest req) {
  Context ctx;
  auto r = c.send(ctx, req);
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : HttpResponse{};
}

// A loopback listener that serves one connection with `serve` on its own thread.
struct RawListener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  std::thread th;

  explicit RawListener(std::function<void(int conn)> serve) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this, serve = std::move(serve)] {
      int conn = accept(fd, nullptr, nullptr);
      if (conn < 0) return;
      serve(conn);
      close(conn);
    });
  }
  ~RawListener() {
    shutdown(fd, SHUT_RDWR);
    th.join();
    close(fd);
  }
};

// Reads a request head and as much body as its Content-Length says.
std::string readRequest(int conn) {
  std::string in;
  char buf[4096];
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = read(conn, buf, sizeof buf);
    if (n <= 0) return in;
    in.append(buf, static_cast<size_t>(n));
  }
  size_t want = 0;
  if (size_t cl = in.find("Content-Length: "); cl != std::string::npos)
    want = std::stoul(in.substr(cl + 16));
  while (in.size() < end + 4 + want) {
    ssize_t n = read(conn, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

void writeAll(int conn, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(conn, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

TEST(HttpClient, ReusesOneConnectionPerOrigin) {
  httplib::Server srv;
  std::mutex mu;
  std::set<int> ports;
  srv.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  Running run(srv);
  auto c = newClient();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mustSend(*c, {"GET", run.url("/n")}).body, "ok");
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpClient, SendsTheRequestAsGivenAndReturnsTheAnswer) {
  std::string seen;
  RawListener srv([&](int conn) {
    seen = readRequest(conn);
    writeAll(conn,
             "HTTP/1.1 201 Created\r\nX-Reply: a\r\nX-Reply: b\r\nContent-Length: 4\r\n\r\n"
             "done");
  });
  std::string host = "127.0.0.1:" + std::to_string(srv.port);
  auto c = newClient();
  HttpResponse r = mustSend(*c, {"POST",
                                 "http://" + host + "/v1/a%2Fb%20c?q=x+y%2B#frag",
                                 {{"X-Test", "one"}, {"Content-Type", "application/json"}},
                                 "{\"k\":1}"});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.header("x-reply"), "a");
  EXPECT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.body, "done");
  EXPECT_TRUE(seen.starts_with("POST /v1/a%2Fb%20c?q=x+y%2B HTTP/1.1\r\n")) << seen;
  for (std::string h :
       {"Host: " + host, std::string("X-Test: one"), std::string("Content-Type: application/json"),
        std::string("Content-Length: 7")})
    EXPECT_NE(seen.find("\r\n" + h + "\r\n"), std::string::npos) << h << " in " << seen;
  EXPECT_TRUE(seen.ends_with("\r\n\r\n{\"k\":1}")) << seen;
}

// No size of answer or request may end the program: what the HTTP layer cannot hold or parse
// fails that one request with the usual line, naming the method and the URL.
TEST(HttpClient, OversizedOrMalformedExchangesAreErrors) {
  const std::string big(70000, 'v');  // past the 64 KiB a header field may hold
  struct Case {
    const char* name;
    std::string answer;
    HttpHeaders headers;
    std::string why;
  };
  const Case cases[] = {
      {"answer field value over 64 KiB",
       "HTTP/1.1 200 OK\r\nX-Token: " + big + "\r\nContent-Length: 0\r\n\r\n",
       {},
       "cannot read the response: header limit exceeded"},
      {"answer field name over 64 KiB",
       "HTTP/1.1 200 OK\r\nX-" + big + ": 1\r\nContent-Length: 0\r\n\r\n",
       {},
       "cannot read the response: header limit exceeded"},
      {"answer header over 1 MiB",
       "HTTP/1.1 200 OK\r\nX-Token: " + std::string(1 << 20, 'v') + "\r\n\r\n",
       {},
       "cannot read the response: header limit exceeded"},
      {"malformed chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       {},
       "cannot read the response: bad chunk"},
      {"answer cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       {},
       "connection lost while reading the response"},
      // An access token of 1 MiB, as a refresh answer could hand out.
      {"request field value of 1 MiB",
       "",
       {{"Authorization", "Bearer " + std::string(1 << 20, 't')}},
       "cannot send the request: field value too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener srv([&](int conn) {
      readRequest(conn);
      // The client may stop reading half-way: no SIGPIPE for the test.
      for (std::string_view rest = c.answer; !rest.empty();) {
        ssize_t n = send(conn, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(srv.port) + "/v1/me";
    auto client = newClient();
    Context ctx;
    auto r = client->send(ctx, {"GET", url, c.headers});
    ASSERT_FALSE(r) << r->status;
    EXPECT_EQ(r.error().message(), "Get \"" + url + "\": " + c.why);
  }
}

TEST(HttpClient, KeepsAtMostMaxBodyBytesAndDropsTheHalfReadConnection) {
  httplib::Server srv;
  std::mutex mu;
  std::set<int> ports;
  srv.Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      ports.insert(req.remote_port);
    }
    res.set_content(std::string(17 << 20, 'x'), "application/octet-stream");
  });
  srv.Get("/small", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      ports.insert(req.remote_port);
    }
    res.set_content("0123456789", "application/octet-stream");
  });
  Running run(srv);
  auto c = newClient();
  HttpResponse r = mustSend(*c, {"GET", run.url("/big")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), size_t(16) << 20);

  HttpRequest small{"GET", run.url("/small")};
  small.maxBody = 4;
  EXPECT_EQ(mustSend(*c, small).body, "0123");
  small.maxBody = 10;
  EXPECT_EQ(mustSend(*c, small).body, "0123456789");
  // Two capped reads dropped their connections; the last request reused the third.
  EXPECT_EQ(ports.size(), 3u);
}

TEST(HttpClient, CancellingEndsARequestAtOnceAndTheClientStaysUsable) {
  httplib::Server srv;
  Running<httplib::Server>* runp = nullptr;
  srv.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    runp->block(10s);
    res.set_content("late", "text/plain");
  });
  srv.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fast", "text/plain");
  });
  Running run(srv);
  runp = &run;
  auto c = newClient();
  EXPECT_EQ(mustSend(*c, {"GET", run.url("/fast")}).body, "fast");

  Context ctx;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto t0 = Clock::now();
  auto r = c->send(ctx, {"GET", run.url("/slow")});
  auto took = Clock::now() - t0;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CanceledError>()) << r.error().message();
  EXPECT_LT(took, 1s);
  EXPECT_GE(took, 90ms);

  EXPECT_EQ(mustSend(*c, {"GET", run.url("/fast")}).body, "fast");
}

TEST(HttpClient, AlreadyCancelledContextSendsNothing) {
  httplib::Server srv;
  std::atomic<int> hits{0};
  srv.Get("/n", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  Running run(srv);
  auto c = newClient();
  Context ctx;
  ctx.cancel();
  auto r = c->send(ctx, {"GET", run.url("/n")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CanceledError>());
  EXPECT_EQ(hits, 0);
}

TEST(HttpClient, OverallTimeOutCoversTheWholeRequest) {
  httplib::Server srv;
  Running<httplib::Server>* runp = nullptr;
  // Headers arrive at once; the body trickles and would take far longer than the limit.
  srv.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      runp->block(std::chrono::seconds(0));
      std::this_thread::sleep_for(50ms);
      return !runp->release && sink.write("x", 1);
    });
  });
  Running run(srv);
  runp = &run;
  HttpOptions opts;
  opts.timeout = 300ms;
  auto c = newClient(opts);
  Context ctx;
  auto t0 = Clock::now();
  auto r = c->send(ctx, {"GET", run.url("/trickle")});
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"" + run.url("/trickle") + "\": request timed out after 300ms");
  EXPECT_FALSE(r.error().is<CanceledError>());
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1s);
}

// One request may have a limit of its own, longer or shorter than the client's.
TEST(HttpClient, ARequestsOwnTimeOutReplacesTheClientsForThatRequestOnly) {
  httplib::Server srv;
  Running<httplib::Server>* runp = nullptr;
  // Answers after `ms` milliseconds of silence, or when the test ends.
  srv.Get("/hold", [&](const httplib::Request& req, httplib::Response& res) {
    auto end = Clock::now() + std::chrono::milliseconds(std::stoi(req.get_param_value("ms")));
    while (!runp->release && Clock::now() < end) std::this_thread::sleep_for(5ms);
    res.set_content("late", "text/plain");
  });
  Running run(srv);
  runp = &run;
  HttpOptions opts;
  opts.timeout = 200ms;
  auto c = newClient(opts);
  Context ctx;

  // Silent for three times the client's limit: the request's own limit lets it finish.
  HttpRequest slow{"GET", run.url("/hold?ms=600")};
  slow.timeout = 30s;
  auto r = c->send(ctx, slow);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "late");

  // The next request without a limit of its own is held to the client's again.
  r = c->send(ctx, {"GET", run.url("/hold?ms=30000")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"" + run.url("/hold?ms=30000") + "\": request timed out after 200ms");

  // And a shorter limit of its own under a longer client limit.
  HttpOptions long_;
  long_.timeout = 120s;
  auto patient = newClient(long_);
  HttpRequest quick{"GET", run.url("/hold?ms=30000")};
  quick.timeout = 300ms;
  auto t0 = Clock::now();
  r = patient->send(ctx, quick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"" + run.url("/hold?ms=30000") + "\": request timed out after 300ms");
  // Far from the client's two minutes, whatever the machine's load.
  EXPECT_LT(Clock::now() - t0, 20s);
}

TEST(HttpClient, TransportFailuresNameMethodUrlAndReason) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);  // nobody listens there now
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  auto c = newClient();
  Context ctx;
  auto r = c->send(ctx, {"DELETE", "http://" + addr + "/v1/me"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Delete \"http://" + addr + "/v1/me\": could not connect to " + addr);

  r = c->send(ctx, {"GET", "ftp://example.com/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"ftp://example.com/x\": unsupported protocol scheme \"ftp\"");
}

// A CA and a server certificate made on the spot.
struct Pki {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = nullptr;
  std::filesystem::path dir;

  Pki() {
    ca = makeCert(caKey, "skelvane test CA", nullptr, caKey, "");
    char tmpl[] = "/tmp/skelvane-tls-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Pki() {
    X509_free(ca);
    EVP_PKEY_free(caKey);
    std::filesystem::remove_all(dir);
  }

  // A certificate for key, signed by the CA (or self-signed when issuer is null).
  X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* signer,
                 const std::string& san) {
    static long serial = 1;
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
    std::vector<std::pair<int, std::string>> exts = {{NID_subject_key_identifier, "hash"}};
    if (issuer) {
      exts.push_back({NID_basic_constraints, "critical,CA:FALSE"});
      exts.push_back({NID_key_usage, "critical,digitalSignature"});
      exts.push_back({NID_ext_key_usage, "serverAuth"});
      exts.push_back({NID_subject_alt_name, san});
      exts.push_back({NID_authority_key_identifier, "keyid:always"});
    } else {
      exts.push_back({NID_basic_constraints, "critical,CA:TRUE"});
      exts.push_back({NID_key_usage, "critical,keyCertSign,cRLSign"});
    }
    for (const auto& [nid, value] : exts) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
      EXPECT_NE(e, nullptr) << value;
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    }
    EXPECT_GT(X509_sign(x, signer, EVP_sha256()), 0);
    return x;
  }

  std::string writePem(const std::string& name, X509* cert) {
    auto path = dir / name;
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    return path;
  }
};

struct TlsServer {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert;
  httplib::SSLServer srv;

  TlsServer(Pki& pki, const std::string& san)
      : cert(pki.makeCert(key, "server", pki.ca, pki.caKey, san)), srv(cert, key) {
    srv.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello over tls", "text/plain");
    });
  }
  ~TlsServer() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClient, VerifiesServerCertificatesAgainstSystemRootsAndTheCaFile) {
  Pki pki;
  TlsServer ts(pki, "DNS:localhost,IP:127.0.0.1");
  Running run(ts.srv);
  std::string caFile = pki.writePem("ca.pem", pki.ca);
  std::filesystem::create_directory(pki.dir / "empty");
  std::string noRoots = pki.dir / "empty";
  Context ctx;

  auto trusting = [](std::string caFile, bool insecure, std::string certDir) {
    HttpOptions o;
    o.caFile = std::move(caFile);
    o.insecure = insecure;
    o.certDir = std::move(certDir);
    return newClient(o);
  };

  auto r = trusting("", false, noRoots)->send(ctx, {"GET", run.url("/hello")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"" + run.url("/hello") +
                "\": tls: certificate verify failed: unable to get local issuer certificate");

  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(mustSend(*trusting(caFile, false, noRoots), {"GET", run.url("/hello", host)}).body,
              "hello over tls");
  }
  EXPECT_EQ(mustSend(*trusting("", true, noRoots), {"GET", run.url("/hello")}).body,
            "hello over tls");

  // The system's roots are found by subject hash in their directory.
  char hashName[32];
  snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(pki.ca));
  std::filesystem::create_directory(pki.dir / "roots");
  std::filesystem::copy_file(caFile, pki.dir / "roots" / hashName);
  EXPECT_EQ(mustSend(*trusting("", false, pki.dir / "roots"), {"GET", run.url("/hello")}).body,
            "hello over tls");
}

TEST(HttpClient, RejectsACertificateForAnotherHost) {
  Pki pki;
  TlsServer ts(pki, "DNS:elsewhere.example");
  Running run(ts.srv);
  Context ctx;
  auto r =
      newClient({.caFile = pki.writePem("ca.pem", pki.ca)})->send(ctx, {"GET", run.url("/hello")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get \"" + run.url("/hello") +
                                     "\": tls: certificate verify failed: IP address mismatch");
}

TEST(HttpClient, CaFileErrors) {
  Pki pki;
  std::string junk = pki.dir / "junk.pem";
  std::ofstream(junk) << "not a certificate\n-----BEGIN PRIVATE KEY-----\nAAAA\n"
                         "-----END PRIVATE KEY-----\n";
  auto c = HttpClient::create({.caFile = junk});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), junk + ": no PEM certificates found");

  std::string missing = pki.dir / "missing.pem";
  c = HttpClient::create({.caFile = missing});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "read CA certificate: open " + missing + ": no such file or directory");

  c = HttpClient::create({.caFile = pki.dir});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "read CA certificate: " + pki.dir.string() + ": not a regular file");
}

TEST(HttpClient, GoesThroughTheProxyOfTheEnvironmentUnlessBypassed) {
  httplib::Server proxy;
  std::mutex mu;
  std::vector<std::string> seen;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.target + " " + req.get_header_value("Proxy-Authorization"));
    res.set_content("from proxy", "text/plain");
  });
  Running run(proxy);
  std::map<std::string, std::string> env = {
      {"HTTP_PROXY", "http://u:p%40ss@127.0.0.1:" + std::to_string(run.port)},
      {"HTTPS_PROXY", "http://127.0.0.1:1"}};
  auto getenv = [&](std::string_view k) {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::string() : it->second;
  };

  HttpOptions opts;
  opts.getenv = getenv;
  auto c = newClient(opts);
  EXPECT_EQ(mustSend(*c, {"GET", "http://origin.invalid/v1/x?y=1"}).body, "from proxy");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "http://origin.invalid:80/v1/x?y=1 Basic dTpwQHNz");

  env["NO_PROXY"] = "other.example,.invalid";
  Context ctx;
  auto r = newClient(opts)->send(ctx, {"GET", "http://origin.invalid/v1/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"http://origin.invalid/v1/x\": could not connect to origin.invalid:80");
  EXPECT_EQ(seen.size(), 1u);
}

// A proxy that opens one tunnel to 127.0.0.1:<to> and keeps the CONNECT request it got.
struct TunnelProxy {
  std::string connect;
  RawListener listener;

  explicit TunnelProxy(int to)
      : listener([this, to](int conn) {
          connect = readRequest(conn);
          int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<uint16_t>(to));
          ASSERT_EQ(::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
          writeAll(conn, "HTTP/1.1 200 Connection established\r\n\r\n");
          pollfd fds[2] = {{conn, POLLIN, 0}, {up, POLLIN, 0}};
          char buf[16384];
          while (poll(fds, 2, 5000) > 0) {
            int from = fds[0].revents ? 0 : 1;
            ssize_t n = read(fds[from].fd, buf, sizeof buf);
            if (n <= 0) break;
            writeAll(fds[1 - from].fd, std::string_view(buf, static_cast<size_t>(n)));
          }
          close(up);
        }) {}
  std::string url(const std::string& userinfo = "") const {
    return "http://" + userinfo + "127.0.0.1:" + std::to_string(listener.port);
  }
};

TEST(HttpClient, TunnelsHttpsThroughTheProxy) {
  Pki pki;
  TlsServer ts(pki, "DNS:origin.test");
  std::mutex mu;
  std::vector<std::string> serverSaw;  // Proxy-Authorization of each request the server got
  ts.srv.Get("/secret", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    serverSaw.push_back(req.get_header_value("Proxy-Authorization"));
    res.set_content("tunnelled", "text/plain");
  });
  Running run(ts.srv);
  std::string target = "origin.test:" + std::to_string(run.port);

  // With credentials in the address, they go to the proxy with the CONNECT, and never on
  // through the tunnel to the server.
  const struct {
    std::string userinfo, proxyAuth;
  } cases[] = {{"", ""}, {"u:pw@", "Basic dTpwdw=="}, {"a%20b:p%40ss@", "Basic YSBiOnBAc3M="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userinfo);
    TunnelProxy proxy(run.port);
    HttpOptions opts;
    opts.caFile = pki.writePem("ca.pem", pki.ca);
    opts.getenv = [&](std::string_view k) {
      return k == "HTTPS_PROXY" ? proxy.url(c.userinfo) : std::string();
    };
    EXPECT_EQ(mustSend(*newClient(opts), {"GET", "https://" + target + "/secret"}).body,
              "tunnelled");
    EXPECT_TRUE(proxy.connect.starts_with("CONNECT " + target + " HTTP/1.1\r\n")) << proxy.connect;
    const size_t auth = proxy.connect.find("\r\nProxy-Authorization: ");
    if (c.proxyAuth.empty()) {
      EXPECT_EQ(auth, std::string::npos) << proxy.connect;
    } else {
      EXPECT_NE(proxy.connect.find("\r\nProxy-Authorization: " + c.proxyAuth + "\r\n"),
                std::string::npos)
          << proxy.connect;
    }
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(serverSaw, std::vector<std::string>(std::size(cases), ""));
}

// A real proxy that wants basic credentials: Debian's tinyproxy, on a loopback port of its own.
class Tinyproxy {
 public:
  static constexpr const char* kBinary = "/usr/bin/tinyproxy";

  explicit Tinyproxy(const std::filesystem::path& dir) {
    port_ = freePort();
    std::string conf = dir / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                        << "LogLevel Info\nBasicAuth user pass\n";
    std::string log = dir / "tinyproxy.log";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(kBinary, kBinary, "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // It is ready once it accepts a connection.
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(port_);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (up) return;
    }
    ADD_FAILURE() << "tinyproxy did not start; its log: " << dir / "tinyproxy.log";
  }
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  // The proxy cannot pick a port itself: one the kernel just gave out and took back.
  static int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }

  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(HttpClient, HttpsThroughAProxyThatWantsBasicCredentials) {
  if (access(Tinyproxy::kBinary, X_OK) != 0)
    GTEST_SKIP() << Tinyproxy::kBinary << " is not installed (scripts/install-deps.sh test)";
  Pki pki;
  // Loopback addresses never go through a proxy; "127.1" is 127.0.0.1 to the proxy's
  // resolver, but not a loopback address to ours.
  TlsServer ts(pki, "DNS:127.1");
  std::mutex mu;
  std::vector<std::string> serverSaw;
  ts.srv.Get("/secret", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    serverSaw.push_back(req.get_header_value("Proxy-Authorization"));
    res.set_content("through tinyproxy", "text/plain");
  });
  Running run(ts.srv);
  Tinyproxy proxy(pki.dir);
  const std::string url = "https://127.1:" + std::to_string(run.port) + "/secret";
  const std::string proxyAddr = "127.0.0.1:" + std::to_string(proxy.port());

  const struct {
    std::string proxyUrl, body, error;
  } cases[] = {
      {"http://user:pass@" + proxyAddr, "through tinyproxy", ""},
      {"http://" + proxyAddr, "",
       "proxy " + proxyAddr + " refused the tunnel: 407 Proxy Authentication Required"},
      // tinyproxy's own answer to credentials it does not know.
      {"http://user:wrong@" + proxyAddr, "",
       "proxy " + proxyAddr + " refused the tunnel: 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxyUrl);
    HttpOptions opts;
    opts.caFile = pki.writePem("ca.pem", pki.ca);
    opts.getenv = [&](std::string_view k) { return k == "HTTPS_PROXY" ? c.proxyUrl : ""; };
    Context ctx;
    auto client = newClient(opts);
    // Twice: the second request goes through the tunnel the first one opened.
    for (int i = 0; i < 2; ++i) {
      auto r = client->send(ctx, {"GET", url});
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, c.body);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Get \"" + url + "\": " + c.error);
      }
    }
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(serverSaw, std::vector<std::string>(2, ""));
}

}  // namespace
}  // namespace sv
