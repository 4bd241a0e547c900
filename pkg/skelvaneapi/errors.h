// The service's error object and the error value of every answer outside 200 to 299.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/error.h"
#include "internal/record_fields.h"

namespace skelvaneapi {

// The service's error object.
struct Error {
  std::string Code;
  std::string Message;
  std::string RequestID;
  bool Retryable = false;
  std::optional<std::string> OperationID;
};

struct ErrorBody {
  Error error;
};

class APIError : public sv::ErrorNode {
 public:
  APIError(int status, Error body) : Status(status), Body(std::move(body)) {}
  const std::string& Code() const { return Body.Code; }
  std::string message() const override;
  // Same code, when that code is not empty; the status is not compared.
  bool Is(const sv::Error& target) const;

  int Status;
  Error Body;
};

// The code of the first APIError in the chain, or empty.
std::string ErrorCode(const sv::Error& err);
bool IsCode(const sv::Error& err, std::string_view code);
// Whether waiting should try again after this error.
bool transient(const sv::Error& err);
// The code for an answer without an error object.
std::string codeForStatus(int status);
sv::Error decodeError(int status, std::string_view body);

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::Error> {
  static constexpr auto list = std::make_tuple(
      field("code", &skelvaneapi::Error::Code), field("message", &skelvaneapi::Error::Message),
      field("requestId", &skelvaneapi::Error::RequestID),
      field("retryable", &skelvaneapi::Error::Retryable),
      field("operationId", &skelvaneapi::Error::OperationID));
};

template <>
struct sv::json::Fields<skelvaneapi::ErrorBody> {
  static constexpr auto list = std::make_tuple(field("error", &skelvaneapi::ErrorBody::error));
};
