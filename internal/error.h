// Errors are values: a chain of nodes, each with a message and an optional cause.
// Kinds that callers test for (usage, API, cancellation, ...) are node subclasses found
// anywhere in the chain with as<T>().
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace sv {

class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string message() const = 0;
  virtual std::shared_ptr<const ErrorNode> cause() const { return nullptr; }
};

// An error or nothing. Empty means success.
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A plain error with this message.
  static Error make(std::string msg);
  // "prefix: <cause>", with the cause kept in the chain (the "%w" of messages).
  static Error wrap(std::string prefix, Error cause);
  // A message written whole by the caller, with the cause kept in the chain.
  static Error withCause(std::string msg, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  std::string message() const { return node_ ? node_->message() : std::string(); }
  const std::shared_ptr<const ErrorNode>& node() const { return node_; }

  // The first node of kind T in the chain, or null.
  template <class T>
  const T* as() const {
    for (auto n = node_; n; n = n->cause())
      if (auto p = dynamic_cast<const T*>(n.get())) return p;
    return nullptr;
  }
  template <class T>
  bool is() const {
    return as<T>() != nullptr;
  }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

template <class T, class... Args>
Error makeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// A value or an error. (std::expected is not usable with every compiler we build with.)
template <class T>
class Result {
 public:
  Result(T v) : v_(std::move(v)) {}
  Result(Error e) : v_(std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The error, or an empty Error when there is a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace sv
