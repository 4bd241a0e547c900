// The feedback command: a report about the program or the service, redacted before it is
// sent to the makers' feedback service. Once the report is valid the command never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/record_fields.h"

namespace skelvane {

// The body sent, keys in this order; the optional ones are left out when empty.
struct feedbackReport {
  std::string Type, Component, Severity, Title, Detail;
  std::string Area, Command, Error, Expected, Workaround, DocRef, Sandbox;
  std::string ClientVersion, OS, Server;
  std::string ReporterLogin;
  int64_t ReporterID = 0;
};

// What became of a report: received, unconfirmed (it may have been recorded) or error.
struct feedbackResult {
  std::string Status, ID, Error;
};

// Who files the report, when that can be learnt quickly, and the server it concerns.
struct feedbackIdentity {
  std::string Login;
  int64_t ID = 0;
  std::string Server;
};

// How long the identity lookup and the whole submission may take.
inline constexpr std::chrono::seconds kIdentityLimit{5};
inline constexpr std::chrono::seconds kSubmitLimit{15};
struct feedbackLimits {
  std::chrono::milliseconds identity = kIdentityLimit;
  std::chrono::milliseconds submit = kSubmitLimit;
};

// The usage text of the command, printed for --help and with its usage errors.
const std::string& feedbackUsage();

sv::Error cmdFeedback(app& a, const sv::Context& ctx, const std::string& word,
                      const std::vector<std::string>& args);
// Runs the command with these limits; cmdFeedback uses the defaults.
sv::Error feedback(app& a, const sv::Context& ctx, const std::vector<std::string>& args,
                   const feedbackLimits& limits = {});

// The content of a detail file, or a usage error.
sv::Result<std::string> readFeedbackFile(const std::string& path);
// Never fails: a reporter that cannot be learnt without a token refresh, or in time, is left
// out.
feedbackIdentity feedbackReporter(app& a, const sv::Context& ctx,
                                  std::chrono::milliseconds limit = kIdentityLimit);
// One POST of the report to SKELVANE_FEEDBACK_URL, else the built-in endpoint.
feedbackResult submitFeedback(app& a, const sv::Context& ctx, const feedbackReport& report,
                              std::chrono::milliseconds limit = kSubmitLimit);

}  // namespace skelvane

template <>
struct sv::json::Fields<skelvane::feedbackReport> {
  using T = skelvane::feedbackReport;
  static constexpr auto list = std::make_tuple(
      field("type", &T::Type), field("component", &T::Component),
      field("severity", &T::Severity), field("title", &T::Title), field("detail", &T::Detail),
      field("area", &T::Area, omitEmpty), field("command", &T::Command, omitEmpty),
      field("error", &T::Error, omitEmpty), field("expected", &T::Expected, omitEmpty),
      field("workaround", &T::Workaround, omitEmpty), field("doc_ref", &T::DocRef, omitEmpty),
      field("sandbox", &T::Sandbox, omitEmpty), field("client_version", &T::ClientVersion),
      field("os", &T::OS), field("server", &T::Server),
      field("reporter_login", &T::ReporterLogin, omitEmpty),
      field("reporter_id", &T::ReporterID, omitEmpty));
};

template <>
struct sv::json::Fields<skelvane::feedbackResult> {
  using T = skelvane::feedbackResult;
  static constexpr auto list = std::make_tuple(field("status", &T::Status),
                                               field("id", &T::ID, omitEmpty),
                                               field("error", &T::Error, omitEmpty));
};
