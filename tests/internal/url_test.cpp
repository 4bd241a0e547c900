#include "internal/url.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(URL, Parts) {
  struct Case {
    std::string url, scheme, host;
    int port;
    std::string path;
  };
  const Case cases[] = {
      {"https://api.test", "https", "api.test", 443, "/"},
      {"HTTP://h:8080/v1/x?y=1#frag", "http", "h", 8080, "/v1/x?y=1"},
      {"http://[::1]:9/p", "http", "::1", 9, "/p"},
      {"https://h?q", "https", "h", 443, "/?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = parseURL(c.url);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->path, c.path);
  }
}

TEST(URL, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"api.test", "unsupported protocol scheme \"\""},
      {"ftp://h", "unsupported protocol scheme \"ftp\""},
      {"http://", "no host in request URL"},
      {"http://h:", "invalid port \":\" after host"},
      {"http://h:0", "invalid port \":0\" after host"},
      {"http://h:65536", "invalid port \":65536\" after host"},
      {"http://h:8x", "invalid port \":8x\" after host"},
      {"http://[::1", "missing ']' in host"},
      {"http://[::1]x", "invalid host"},
      {"http://u:p@h", "user information in the URL is not supported"},
  };
  for (const auto& [url, want] : cases) {
    SCOPED_TRACE(url);
    auto got = parseURL(url);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(URL, RedactedPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:s3cret@127.0.0.1:1/v1?x", "http://user:xxxxx@127.0.0.1:1/v1?x"},
      {"http://user:p@ss@h", "http://user:xxxxx@h"},
      {"http://:s3cret@h", "http://:xxxxx@h"},
      {"http://user@h:80", "http://user@h:80"},  // no password, nothing to hide
      {"http://h:80/a@b:c", "http://h:80/a@b:c"},  // an @ in the path is not user information
      {"https://h", "https://h"},
      {"user:s3cret@h", "user:s3cret@h"},  // not a URL: callers add the scheme first
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(redactURL(url), want) << url;
}

}  // namespace
}  // namespace sv
