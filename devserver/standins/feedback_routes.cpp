// A stand-in for the feedback service: reports arrive at /v1/feedback, unauthenticated, and
// are kept for /_dev/feedback. It answers in that service's own shape, not with the
// devserver's error object.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/standins/handlers.h"

namespace devserver {
namespace {

struct Choice {
  const char* key;
  std::vector<std::string_view> values;
};

const Choice kChoices[] = {
    {"type", {"bug", "feature-request", "friction", "other"}},
    {"component", {"cli", "api", "sandbox", "dashboard", "skills", "docs", "other"}},
    {"severity", {"blocker", "major", "minor"}},
};
const char* const kTexts[] = {"title", "detail"};

// A key the report needs: absent, null and "" all read as missing.
bool missing(const nlohmann::json& report, const char* key) {
  auto it = report.find(key);
  return it == report.end() || it->is_null() ||
         (it->is_string() && it->get_ref<const std::string&>().empty());
}

// Why report is refused, naming its first bad key; empty when it is taken.
std::string feedbackRefusal(const nlohmann::json& report) {
  for (const Choice& c : kChoices) {
    if (missing(report, c.key)) return fmt::format("{} is required", c.key);
    const auto& v = report[c.key];
    if (!v.is_string() || std::ranges::find(c.values, v.get<std::string>()) == c.values.end())
      return fmt::format("{} must be one of {}", c.key, fmt::join(c.values, ", "));
  }
  for (const char* key : kTexts) {
    if (missing(report, key)) return fmt::format("{} is required", key);
    if (!report[key].is_string()) return fmt::format("{} must be a string", key);
  }
  return "";
}

// The feedback service's own shape of a refusal.
Reply feedbackRefusalReply(const std::string& why) {
  return jsonReply(400, {{"status", "error"}, {"error", why}});
}

}  // namespace

Reply receiveFeedback(Call& c) {
  auto report = parseJsonObject(c.req);
  if (!report) return feedbackRefusalReply(report.error().message());
  if (auto why = feedbackRefusal(*report); !why.empty()) return feedbackRefusalReply(why);
  int64_t n = c.server.standins().feedback.add(c.req.body);
  return jsonReply(200, {{"id", fmt::format("fb_{}", n)}, {"status", "received"}});
}

Reply devListFeedback(Call& c) {
  return textReply(200, c.server.standins().feedback.toJson("reports"), "application/json");
}

Reply devForgetFeedback(Call& c) {
  c.server.standins().feedback.clear();
  return noContent();
}

}  // namespace devserver
