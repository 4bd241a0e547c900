/*
 * Turns a failed HTTP answer into an APIError and answers questions about such errors. decodeError
 * prefers the service's own error object and otherwise builds one from the status and the body
 * text. ErrorCode, IsCode and transient then look for that object in an error's chain.
 */
#include "pkg/skelvaneapi/errors.h"

#include "internal/http_status.h"
#include "internal/record.h"
#include "internal/text.h"

namespace skelvaneapi {

std::string APIError::message() const {
  // A 404 without a code, with message "gone" and request r1, reads "http_404: gone [request r1]".
  std::string s = Body.Code.empty() ? "http_" + std::to_string(Status) : Body.Code;
  if (!Body.Message.empty()) s += ": " + Body.Message;
  if (Body.OperationID) s += " (operation " + *Body.OperationID + ")";
  if (!Body.RequestID.empty()) s += " [request " + Body.RequestID + "]";
  return s;
}

bool APIError::Is(const sv::Error& target) const {
  auto t = dynamic_cast<const APIError*>(target.node().get());
  return t && !t->Code().empty() && t->Code() == Code();
}

std::string ErrorCode(const sv::Error& err) {
  auto e = err.as<APIError>();
  return e ? e->Code() : std::string();
}

bool IsCode(const sv::Error& err, std::string_view code) {
  return ErrorCode(err) == code;
}

bool transient(const sv::Error& err) {
  auto e = err.as<APIError>();
  // Without an APIError there is no status to judge by, so waiting goes on.
  if (!e) return true;
  return e->Body.Retryable || e->Status >= 500;
}

std::string codeForStatus(int status) {
  switch (status) {
    case 401:
      return "unauthenticated";
    case 403:
      return "permission_denied";
    case 404:
      return "not_found";
    case 429:
      return "quota_exceeded";
  }
  return status < 500 ? "bad_request" : "internal";
}

sv::Error decodeError(int status, std::string_view body) {
  ErrorBody eb;
  // decodeText returns an error, so "!" means success; an object without a code still falls
  // through.
  if (!sv::json::decodeText(body, eb) && !eb.error.Code.empty()) {
    return sv::makeError<APIError>(status, std::move(eb.error));
  }
  Error e;
  std::string_view msg = sv::trimSpace(body);
  if (msg.size() > 200) {
    e.Message = std::string(msg.substr(0, 200)) + "\u2026";
  } else if (msg.empty()) {
    e.Message = sv::statusText(status);
  } else {
    e.Message = std::string(msg);
  }
  e.Code = codeForStatus(status);
  e.Retryable = status == 502 || status == 503 || status == 504;
  return sv::makeError<APIError>(status, std::move(e));
}

}  // namespace skelvaneapi
