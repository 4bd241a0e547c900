/*
 * Checks how proxyFor picks a proxy from environment variables and how it takes a proxy address
 * apart. The tests pass in a lookup function over a map instead of reading the process
 * environment, so results do not depend on the machine. The answer has two layers: an outer result
 * that may hold an error, and an inner value that is empty when the connection should go direct.
 */
#include "internal/http_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace sv {
namespace {

// The returned function owns the map, so it may outlive the argument. An unset name reads as an
// empty string, the same as a variable set to nothing.
Getenv env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view k) {
    auto it = vars.find(std::string(k));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(HttpProxy, ChoosesTheVariableOfTheSchemeAndHonoursNoProxy) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string scheme, host;
    int port;
    std::string want;  // "host:port", "" for direct
  };
  const std::map<std::string, std::string> both = {{"HTTP_PROXY", "plain:3128"},
                                                   {"HTTPS_PROXY", "http://secure:8443"}};
  // Works on a copy, so one case's NO_PROXY does not leak into the next through the shared map.
  auto with = [&](std::string noProxy) {
    auto v = both;
    v["NO_PROXY"] = std::move(noProxy);
    return v;
  };
  // A plain NO_PROXY name covers the host itself and its subdomains, but only at a dot:
  // example.com covers api.example.com and not badexample.com. With a leading dot the bare host is
  // no longer covered. An entry with a port applies to that port alone.
  const Case cases[] = {
      {both, "http", "api.example.com", 80, "plain:3128"},
      {both, "https", "api.example.com", 443, "secure:8443"},
      {{{"HTTP_PROXY", "plain:3128"}}, "https", "api.example.com", 443, ""},
      {{{"https_proxy", "lower:1"}}, "https", "a.example", 443, "lower:1"},
      {{{"HTTPS_PROXY", "upper:2"}, {"https_proxy", "lower:1"}},
       "https",
       "a.example",
       443,
       "upper:2"},
      {both, "https", "localhost", 443, ""},
      {both, "https", "127.0.0.9", 443, ""},
      {both, "https", "::1", 443, ""},
      {with("*"), "https", "api.example.com", 443, ""},
      {with("example.com"), "https", "example.com", 443, ""},
      {with("example.com"), "https", "api.example.com", 443, ""},
      {with("example.com"), "https", "badexample.com", 443, "secure:8443"},
      {with(".example.com"), "https", "example.com", 443, "secure:8443"},
      {with(".example.com"), "https", "api.example.com", 443, ""},
      {with("*.example.com"), "https", "api.example.com", 443, ""},
      {with(" other.org , API.Example.com "), "https", "api.example.com", 443, ""},
      {with("api.example.com:8443"), "https", "api.example.com", 443, "secure:8443"},
      {with("api.example.com:443"), "https", "api.example.com", 443, ""},
      {with("10.1.2.3"), "http", "10.1.2.3", 80, ""},
      {{{"no_proxy", "example.com"}, {"HTTP_PROXY", "p:1"}}, "http", "example.com", 80, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + "://" + c.host + " " + testing::PrintToString(c.vars));
    auto got = proxyFor(c.scheme, c.host, c.port, env(c.vars));
    ASSERT_TRUE(got) << got.error().message();
    std::string where = *got ? (*got)->host + ":" + std::to_string((*got)->port) : "";
    EXPECT_EQ(where, c.want);
  }
}

TEST(HttpProxy, ParsesTheProxyAddress) {
  // Percent escapes are decoded in the user and password, the brackets come off the IPv6 host, and
  // the path is dropped.
  auto got = proxyFor("http", "a.example", 80,
                      env({{"HTTP_PROXY", "http://us%40r:p%3Ass@[fd00::1]:8080/ignored"}}));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->host, "fd00::1");
  EXPECT_EQ((*got)->port, 8080);
  EXPECT_EQ((*got)->user, "us@r");
  EXPECT_EQ((*got)->password, "p:ss");

  // Without a scheme and port the address still parses, and the port becomes 80.
  got = proxyFor("http", "a.example", 80, env({{"HTTP_PROXY", "proxy.local"}}));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->port, 80);

  got = proxyFor("http", "a.example", 80, env({{"HTTP_PROXY", "socks5://p:1080"}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "invalid proxy address \"socks5://p:1080\": unsupported proxy scheme \"socks5\"");
  EXPECT_FALSE(proxyFor("http", "a.example", 80, env({{"HTTP_PROXY", "p:99999"}})));
  // The proxy's password never reaches a message, with or without a scheme.
  for (const auto& [value, shown] :
       {std::pair<std::string, std::string>{"socks5://u:s3cret@p:1080", "socks5://u:xxxxx@p:1080"},
        {"u:s3cret@p:99999", "u:xxxxx@p:99999"}}) {
    got = proxyFor("http", "a.example", 80, env({{"HTTP_PROXY", value}}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("invalid proxy address \"" + shown + "\": "))
        << got.error().message();
  }
  // A null lookup counts as success with no proxy, hence the single dereference.
  EXPECT_FALSE(*proxyFor("http", "a.example", 80, nullptr));
}

}  // namespace
}  // namespace sv
