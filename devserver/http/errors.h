// The service's error object: every answer outside 200 to 299 carries
// {"error":{"code","message","requestId","retryable","operationId"}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devserver/http/exchange.h"

namespace devserver {

// Whether clients may simply try again: the gateway and overload statuses.
bool retryableStatus(int status);

// The error object as replies carry it (ErrorReply is in exchange.h).
Reply errorReply(ErrorReply e);
// errorReply with a code of its own, not retryable.
Reply codeError(int status, std::string code, std::string message);
// errorReply with the code and retryable flag that follow from the status.
Reply statusError(int status, std::string message);
// 409 refusals, each with a code of its own so that clients can tell them from malformed
// requests: the state of what the request names does not allow it (failed_precondition), or
// a name or ID it would take is in use (already_exists).
Reply conflict(std::string message);
Reply taken(std::string message);
// conflict for a change of a sandbox while its operation operationId is under way, naming it.
Reply busyError(std::string_view name, std::string_view state, const std::string& operationId);

// The JSON text of the error object, as answered under requestId.
std::string errorBody(const ErrorReply& e, const std::string& requestId);

}  // namespace devserver
