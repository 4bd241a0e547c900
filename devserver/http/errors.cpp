/*
 * Builds error replies in two stages. Handlers get a Reply that holds the status and an ErrorReply
 * but no body text, and errorBody later renders that object once the request ID is at hand. The
 * helpers differ only in how they pick the code, message, retryable flag and operation ID, and
 * they all end in errorReply. Only statusError derives the code and the flag from the status.
 */
#include "devserver/http/errors.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "devserver/http/json_body.h"
#include "pkg/skelvaneapi/errors.h"

namespace devserver {

// 429 and 500 are not among them, so statusError marks those as not retryable.
bool retryableStatus(int status) {
  return status == 502 || status == 503 || status == 504;
}

std::string errorBody(const ErrorReply& e, const std::string& requestId) {
  // ordered_json writes keys in the order they are set here; plain json would sort them.
  nlohmann::ordered_json inner;
  inner["code"] = e.code;
  inner["message"] = e.message;
  inner["requestId"] = requestId;
  inner["retryable"] = e.retryable;
  // Without an operation the key is written as null, not left out.
  inner["operationId"] = e.operationId ? nlohmann::ordered_json(*e.operationId) : nullptr;
  nlohmann::ordered_json body;
  body["error"] = std::move(inner);
  return jsonText(body);
}

Reply errorReply(ErrorReply e) {
  Reply r;
  // Copied before e is moved into the reply below.
  r.status = e.status;
  r.contentType = "application/json";
  r.error = std::move(e);
  return r;
}

Reply codeError(int status, std::string code, std::string message) {
  return errorReply({.status = status,
                     .code = std::move(code),
                     .message = std::move(message),
                     .retryable = false,
                     .operationId = std::nullopt});
}

Reply statusError(int status, std::string message) {
  return errorReply({.status = status,
                     .code = skelvaneapi::codeForStatus(status),
                     .message = std::move(message),
                     .retryable = retryableStatus(status),
                     .operationId = std::nullopt});
}

Reply conflict(std::string message) {
  return codeError(409, "failed_precondition", std::move(message));
}

Reply taken(std::string message) {
  return codeError(409, "already_exists", std::move(message));
}

Reply busyError(std::string_view name, std::string_view state, const std::string& operationId) {
  return errorReply({.status = 409,
                     .code = "failed_precondition",
                     .message = fmt::format("sandbox {} is {}; wait for operation {} to finish",
                                            name, state, operationId),
                     .retryable = false,
                     .operationId = operationId});
}

}  // namespace devserver
