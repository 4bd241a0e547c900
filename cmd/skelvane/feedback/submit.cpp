// Sending a report: one POST, never retried, with a client of its own. The service's
// certificate settings and credentials are for the sandbox service, not for this one.
#include <fmt/format.h>

#include <chrono>
#include <string_view>

#include "cmd/skelvane/frame/build_settings.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/feedback/feedback.h"
#include "cmd/skelvane/frame/version.h"
#include "internal/duration.h"
#include "internal/http_client.h"
#include "internal/http_status.h"
#include "internal/json.h"
#include "internal/record.h"
#include "internal/text.h"
#include "internal/url.h"

namespace skelvane {
namespace {

// More than any answer of the feedback service needs.
constexpr size_t kMaxAnswer = 64 << 10;

feedbackResult failed(std::string text) { return {"error", "", std::move(text)}; }

// The answer's id, status and error, whatever the case of their keys; an answer that is not a
// JSON object leaves them empty, and so does a value that is not a string.
feedbackResult readAnswer(const std::string& body) {
  feedbackResult out;
  auto doc = sv::json::parse(body);
  if (!doc || !doc->is_object()) return out;
  const std::pair<std::string_view, std::string*> keys[] = {
      {"id", &out.ID}, {"status", &out.Status}, {"error", &out.Error}};
  for (auto [key, into] : keys) {
    // An exact match wins over one that differs only in case.
    bool exact = false;
    for (const auto& [k, v] : doc->items()) {
      if (!v.is_string() || (exact && k != key) || !sv::equalFold(k, key)) continue;
      *into = v.get<std::string>();
      exact = k == key;
    }
  }
  return out;
}

}  // namespace

feedbackResult submitFeedback(app& a, const sv::Context& ctx, const feedbackReport& report,
                              std::chrono::milliseconds limit) {
  auto doc = sv::json::encode(report);
  if (!doc) return failed(doc.error().message());
  auto body = sv::json::marshal(*doc);
  if (!body) return failed(body.error().message());

  std::string target(sv::trimSpace(a.getenv("SKELVANE_FEEDBACK_URL")));
  if (target.empty()) target = settings::feedbackURL;

  if (auto parts = sv::parseURL(target); !parts) {
    return failed(
        fmt::format("invalid feedback URL \"{}\": {}", sv::redactURL(target), parts.error().message()));
  }

  sv::HttpOptions opts;
  opts.timeout = limit;
  opts.getenv = a.getenv;
  auto hc = sv::HttpClient::create(std::move(opts));
  if (!hc) return failed(hc.error().message());
  sv::HttpRequest req{
      .method = "POST",
      .url = target,
      .headers = {{"Content-Type", "application/json"},
                  {"User-Agent", std::string("skelvane-cli/") + kVersion}},
      .body = std::move(*body),
      .maxBody = kMaxAnswer,
  };
  const auto started = std::chrono::steady_clock::now();
  auto res = (*hc)->send(ctx, req);
  if (!res) {
    // The client ends the exchange at the limit: the report may have arrived all the same.
    if (!ctx.canceled() && std::chrono::steady_clock::now() - started >= limit) {
      return {"unconfirmed", "",
              fmt::format("no answer after {}; the report may have been recorded anyway",
                          sv::formatDuration(limit))};
    }
    return failed(fmt::format("network error: {}", res.error().message()));
  }
  // What fits in the limit is read as the whole answer.
  feedbackResult answer = readAnswer(res->body);
  // The service answers a recorded report with any success status, not only 200.
  if (res->status >= 200 && res->status < 300) {
    if (answer.ID.empty()) return failed(fmt::format("{} answered without a report id", target));
    return {"received", answer.ID, ""};
  }
  if (answer.Error.empty()) {
    const std::string reason = sv::statusText(res->status);
    answer.Error = reason.empty() ? std::to_string(res->status)
                                  : fmt::format("{} {}", res->status, reason);
  }
  return failed(answer.Error);
}

}  // namespace skelvane
