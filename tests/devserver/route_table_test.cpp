// The routing table and the README's lists of endpoints name the same endpoints, so neither can
// gain or lose one unnoticed.
#include "devserver/http/route_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/read_file.h"

namespace devserver {
namespace {

struct Listed {
  std::string method;
  std::string path;  // with a sample segment for each {placeholder}
};

const char* methodText(Method m) {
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

// A listed path as a request would send it: no optional query, placeholders filled in.
std::string samplePath(std::string path) {
  path = path.substr(0, path.find_first_of("?["));
  return std::regex_replace(path, std::regex(R"(\{[^}]*\})"), "id2");
}

// The endpoints the README names in code spans, in its tables and its prose: "`POST
// /a/{id}/start`, `/stop`" names POST /a/{id}/start and POST /a/{id}/stop, and "ANY" every method.
std::vector<Listed> listedEndpoints(const std::string& readme) {
  static const std::regex endpoint(R"(^(GET|POST|PUT|PATCH|DELETE|ANY) (/\S*)$)");
  static const std::regex sibling(R"(^/[a-z-]+$)");
  static const std::regex span("`([^`]*)`");
  std::vector<Listed> out;
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    std::optional<Listed> last;
    for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it) {
      std::string text = (*it)[1];
      std::smatch m;
      if (std::regex_match(text, m, endpoint)) {
        last = Listed{m[1], m[2]};
      } else if (last && std::regex_match(text, sibling)) {
        std::string base = samplePath(last->path);
        last = Listed{last->method, base.substr(0, base.rfind('/')) + text};
      } else {
        last.reset();
        continue;
      }
      if (last->method != "ANY") {
        out.push_back({last->method, samplePath(last->path)});
        continue;
      }
      for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        out.push_back({method, samplePath(last->path)});
    }
  }
  return out;
}

TEST(RouteTable, EveryRowIsInTheReadmeAndEveryListedEndpointHasARow) {
  std::string readme = sv::testutil::readFile(SKELVANE_TESTDATA "/../../devserver/README.md");
  auto listed = listedEndpoints(readme);
  ASSERT_GT(listed.size(), 50u) << "the README's endpoint tables were not found";

  for (const Route& row : routeTable()) {
    std::regex pattern(row.pattern);
    bool found = false;
    for (const auto& e : listed)
      found = found || (e.method == methodText(row.method) && std::regex_match(e.path, pattern));
    EXPECT_TRUE(found) << methodText(row.method) << " " << row.pattern
                       << " is routed but not listed in devserver/README.md";
  }
  for (const auto& e : listed) {
    bool found = false;
    for (const Route& row : routeTable())
      found = found ||
              (e.method == methodText(row.method) && std::regex_match(e.path, std::regex(row.pattern)));
    EXPECT_TRUE(found) << e.method << " " << e.path << " is listed in devserver/README.md but has no row";
  }
}

TEST(RouteTable, RowsHoldTheirPolicy) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const Route& row : routeTable()) {
    SCOPED_TRACE(row.pattern);
    EXPECT_TRUE(seen.insert({methodText(row.method), row.pattern}).second) << "routed twice";
    EXPECT_TRUE(row.handler);
    // The test controls, and only they, live under /_dev/.
    EXPECT_EQ(row.access == Access::Control, row.pattern.starts_with("/_dev/"));
    // A scope is what an API key needs, so only user routes name one.
    if (row.access != Access::User) {
      EXPECT_TRUE(row.scope.empty());
    }
    // Keys belong to a user's changes.
    if (row.keyed) {
      EXPECT_EQ(row.access, Access::User);
      EXPECT_NE(row.method, Method::Get);
    }
    bool exec = row.pattern.ends_with("/exec");
    EXPECT_EQ(row.bodyLimit, exec ? kExecBodyLimit : kBodyLimit);
  }
}

}  // namespace
}  // namespace devserver
