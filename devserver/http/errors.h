// The service's error object: every answer outside 200 to 299 carries
// {"error":{"code","message","requestId","retryable","operationId"}}.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// Whether clients may simply try again: the gateway and overload statuses.
bool retryableStatus(int status);

struct ErrorReply {
  int status;
  std::string code;
  std::string message;
  bool retryable = false;
  std::optional<std::string> operationId;
};

// Answers with the error object. The request ID is the one already in the answer's
// X-Request-Id header, so the header and the body always agree.
void writeError(httplib::Response& res, const ErrorReply& e);

// writeError with a code of its own, not retryable.
void writeCodeError(httplib::Response& res, int status, std::string code, std::string message);

// writeError with the code and retryable flag that follow from the status.
void writeStatusError(httplib::Response& res, int status, std::string message);

// 409 refusals, each with a code of its own so that clients can tell them from malformed
// requests: the state of what the request names does not allow it (failed_precondition), or
// a name or ID it would take is in use (already_exists).
void writeConflict(httplib::Response& res, std::string message);
void writeTaken(httplib::Response& res, std::string message);

// writeConflict for a change of a sandbox while its operation operationId is under way,
// naming it.
void writeBusyError(httplib::Response& res, std::string_view name, std::string_view state,
                    const std::string& operationId);

}  // namespace devserver
