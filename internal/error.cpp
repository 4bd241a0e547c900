/*
 * Builds error chains from TextError nodes, each holding its finished message and a shared pointer
 * to its cause.
 */
#include "internal/error.h"

namespace sv {
namespace {

class TextError : public ErrorNode {
 public:
  TextError(std::string msg, std::shared_ptr<const ErrorNode> cause)
      : msg_(std::move(msg)), cause_(std::move(cause)) {}
  std::string message() const override { return msg_; }
  std::shared_ptr<const ErrorNode> cause() const override { return cause_; }

 private:
  std::string msg_;
  std::shared_ptr<const ErrorNode> cause_;
};

}  // namespace

Error Error::make(std::string msg) {
  return makeError<TextError>(std::move(msg), nullptr);
}

// The full text is joined here, so message() need not walk the chain: prefix "a" over cause "b"
// reads "a: b".
Error Error::wrap(std::string prefix, Error cause) {
  std::string msg = prefix + ": " + cause.message();
  return withCause(std::move(msg), std::move(cause));
}

Error Error::withCause(std::string msg, Error cause) {
  return makeError<TextError>(std::move(msg), cause.node());
}

}  // namespace sv
