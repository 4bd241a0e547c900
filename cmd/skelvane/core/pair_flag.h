// Repeatable flags that each give one name=value pair.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/error.h"
#include "internal/flags.h"

namespace skelvane {

// Collects the pairs of every occurrence; a repeated name keeps its last value. Its text form
// is empty, so the flag listing shows no default.
class pairFlag : public sv::FlagValue {
 public:
  // form names the expected shape in the refusal: "want <form>, got <text>".
  explicit pairFlag(std::string form) : form_(std::move(form)) {}
  std::map<std::string, std::string> values;
  std::string string() const override { return ""; }
  // Splits at the first "="; the name must not be empty, the value may be or hold more "=".
  sv::Error set(std::string_view s) override;

 private:
  std::string form_;
};

}  // namespace skelvane
