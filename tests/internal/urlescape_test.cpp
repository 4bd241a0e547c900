#include "internal/urlescape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/vector_cases.h"

namespace sv {
namespace {

TEST(UrlEscape, RecordedCases) {
  int escapes = 0, forms = 0;
  for (const auto& c : testutil::loadVectors("url.jsonl")) {
    SCOPED_TRACE(c.dump());
    if (c["op"] == "escape") {
      std::string in = testutil::bytesField(c, "input");
      EXPECT_EQ(pathEscape(in), c["path_escape"].get<std::string>());
      EXPECT_EQ(queryEscape(in), c["query_escape"].get<std::string>());
      ++escapes;
    } else {
      std::map<std::string, std::vector<std::string>> values;
      for (const auto& [k, v] : c["input"].items()) values[k] = v.get<std::vector<std::string>>();
      EXPECT_EQ(encodeValues(values), c["output"].get<std::string>());
      ++forms;
    }
  }
  EXPECT_GT(escapes, 0);
  EXPECT_GT(forms, 0);
}

TEST(UrlEscape, EveryByteOutsideTheKeptSetIsEncoded) {
  for (int b = 0; b < 256; ++b) {
    std::string s(1, static_cast<char>(b));
    bool kept = isalnum(b) ||
                std::string_view("-_.~:@&=+$").find(static_cast<char>(b)) != std::string_view::npos;
    SCOPED_TRACE(b);
    EXPECT_EQ(pathEscape(s), kept && b < 128 ? s : fmt::format("%{:02X}", b));
  }
}

}  // namespace
}  // namespace sv
