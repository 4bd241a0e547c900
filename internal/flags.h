// Command-line flags: -name or --name, a value after "=" or as the next argument, booleans
// bare or with "=value". Parsing stops at the first positional argument, at a lone "-" (kept)
// and after "--" (consumed). Failures print one line and the help to the set's output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/duration.h"
#include "internal/error.h"

namespace sv {

// What parse returns for -h, -help, --h or --help when the set has no flag of that name, after
// printing the help.
class HelpSignal : public ErrorNode {
 public:
  std::string message() const override { return "flag: help requested"; }
};

// The value behind a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual std::string string() const = 0;
  // Takes the text given on the command line; the error's message ends the parse error line.
  virtual Error set(std::string_view s) = 0;
  // A bare -name means -name=true, and the listing shows no value kind.
  virtual bool isBool() const { return false; }
  // The word the listing shows after the flag name when the usage names none in backquotes.
  virtual std::string kind() const { return "value"; }
  // What string() gives for a value never set; a default equal to it is not listed.
  virtual std::string zeroString() const { return ""; }
};

struct Flag {
  std::string name;
  std::string usage;
  std::shared_ptr<FlagValue> value;
  std::string defValue;  // value->string() when the flag was defined
};

class FlagSet {
 public:
  // Error lines and help go to out.
  FlagSet(std::string name, std::ostream& out);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each stores the default in *p and binds the flag to *p, which must outlive the set.
  // Defining a name twice, or a name that starts with "-" or holds "=", throws std::logic_error.
  void stringVar(std::string* p, std::string name, std::string def, std::string usage);
  void boolVar(bool* p, std::string name, bool def, std::string usage);
  void intVar(int64_t* p, std::string name, int64_t def, std::string usage);
  void uintVar(uint64_t* p, std::string name, uint64_t def, std::string usage);
  void float64Var(double* p, std::string name, double def, std::string usage);
  void durationVar(Duration* p, std::string name, Duration def, std::string usage);
  // A flag with a value of the caller's own kind; its current string() is the default.
  void var(std::shared_ptr<FlagValue> v, std::string name, std::string usage);

  // Parses flags from the front of args. Empty on success; a HelpSignal after a help request;
  // otherwise the error whose message was printed. args() holds what was not consumed, also
  // after a failure. May be called again on later arguments; set flags stay set.
  Error parse(const std::vector<std::string>& args);

  const std::vector<std::string>& args() const { return args_; }
  size_t nArg() const { return args_.size(); }
  // How many distinct flags were set.
  size_t nFlag() const { return actual_.size(); }

  // Replaces the help printer that parse runs.
  void setUsage(std::function<void()> f) { usage_ = std::move(f); }
  // Runs the help printer; by default "Usage of NAME:" ("Usage:" for an empty name) and
  // then the flag listing.
  void usage() const;
  // The flag listing, in name order, optionally without some flags (which still parse).
  void printDefaults(const std::set<std::string>& hidden = {}) const;

  std::ostream& output() const { return *out_; }
  const std::string& name() const { return name_; }
  const Flag* lookup(std::string_view name) const;
  // The flags that were set, in name order.
  void visit(const std::function<void(const Flag&)>& fn) const;
  // All flags, in name order.
  void visitAll(const std::function<void(const Flag&)>& fn) const;

 private:
  // Parses the flag at args_[pos_], if there is one; false when flags end or on error.
  bool parseOne(Error& err);
  Error fail(std::string msg);

  std::string name_;
  std::ostream* out_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::set<std::string> actual_;
  std::vector<std::string> args_;
  size_t pos_ = 0;  // first unconsumed argument during parse
  std::function<void()> usage_;
};

}  // namespace sv
