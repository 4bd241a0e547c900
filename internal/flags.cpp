/*
 * Parses command-line flags into variables owned by the caller. Each typed method stores the
 * default in the variable, wraps its pointer in a FlagValue and registers it through var(), so the
 * variables must outlive the use of the set. parse() then calls parseOne() until the first
 * argument that is no flag or the first failure; a flag found in formal_ writes its variable
 * through FlagValue::set() and enters its name in actual_. Bad arguments go through fail(), which
 * prints the message and the usage before returning the error.
 */
#include "internal/flags.h"

#include <stdexcept>

#include "internal/numparse.h"
#include "internal/quote.h"
#include "internal/terminal_text.h"

namespace sv {
namespace {

Error numberError(NumError e) {
  return Error::make(e == NumError::range ? "value out of range" : "parse error");
}

class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string string() const override { return *p_; }
  Error set(std::string_view s) override {
    *p_ = s;
    return {};
  }
  std::string kind() const override { return "string"; }

 private:
  std::string* p_;
};

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string string() const override { return *p_ ? "true" : "false"; }
  Error set(std::string_view s) override {
    auto v = parseBool(s);
    *p_ = v.value_or(false);
    return v ? Error() : numberError(NumError::syntax);
  }
  // Lets parseOne take the flag without a value and leaves the value word out of the listing.
  bool isBool() const override { return true; }
  std::string zeroString() const override { return "false"; }

 private:
  bool* p_;
};

// Integers and floats keep what the parser settled on even when it fails.
template <class T, ParsedNumber<T> (*Parse)(std::string_view)>
class NumberValue : public FlagValue {
 public:
  NumberValue(T* p, std::string kind) : p_(p), kind_(std::move(kind)) {}
  std::string string() const override {
    if constexpr (std::is_floating_point_v<T>)
      return formatFloat(*p_);
    else
      return std::to_string(*p_);
  }
  Error set(std::string_view s) override {
    auto [v, err] = Parse(s);
    *p_ = v;
    return err == NumError::none ? Error() : numberError(err);
  }
  std::string kind() const override { return kind_; }
  std::string zeroString() const override { return "0"; }

 private:
  T* p_;
  std::string kind_;
};

class DurationValue : public FlagValue {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  std::string string() const override { return formatDuration(*p_); }
  // Every failure of parseDuration, an overflow included, is reported as a parse error and sets
  // the variable to zero.
  Error set(std::string_view s) override {
    auto d = parseDuration(s);
    *p_ = d ? *d : Duration(0);
    return d ? Error() : numberError(NumError::syntax);
  }
  std::string kind() const override { return "duration"; }
  std::string zeroString() const override { return "0s"; }

 private:
  Duration* p_;
};

// The listing's value word and usage: a backquoted word in the usage names the value (and
// loses its quotes); otherwise the value's kind, nothing for booleans.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  const std::string& u = f.usage;
  size_t open = u.find('`');
  if (open != std::string::npos) {
    // "write to `file`" gives the word "file" and the usage "write to file". A lone backquote
    // names nothing, and the usage is returned as it stands.
    size_t close = u.find('`', open + 1);
    if (close != std::string::npos) {
      std::string word = u.substr(open + 1, close - open - 1);
      return {word, u.substr(0, open) + word + u.substr(close + 1)};
    }
  }
  return {f.value->isBool() ? "" : f.value->kind(), u};
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& out) : name_(std::move(name)), out_(&out) {}

void FlagSet::stringVar(std::string* p, std::string name, std::string def, std::string usage) {
  *p = std::move(def);
  var(std::make_shared<StringValue>(p), std::move(name), std::move(usage));
}

void FlagSet::boolVar(bool* p, std::string name, bool def, std::string usage) {
  *p = def;
  var(std::make_shared<BoolValue>(p), std::move(name), std::move(usage));
}

void FlagSet::intVar(int64_t* p, std::string name, int64_t def, std::string usage) {
  *p = def;
  var(std::make_shared<NumberValue<int64_t, parseInt>>(p, "int"), std::move(name),
      std::move(usage));
}

void FlagSet::uintVar(uint64_t* p, std::string name, uint64_t def, std::string usage) {
  *p = def;
  var(std::make_shared<NumberValue<uint64_t, parseUint>>(p, "uint"), std::move(name),
      std::move(usage));
}

void FlagSet::float64Var(double* p, std::string name, double def, std::string usage) {
  *p = def;
  var(std::make_shared<NumberValue<double, parseFloat>>(p, "float"), std::move(name),
      std::move(usage));
}

void FlagSet::durationVar(Duration* p, std::string name, Duration def, std::string usage) {
  *p = def;
  var(std::make_shared<DurationValue>(p), std::move(name), std::move(usage));
}

// A name with a leading dash or a "=" could never match, as parseOne strips dashes and cuts at
// "=". Both throws signal a mistake in the program, not in its arguments.
void FlagSet::var(std::shared_ptr<FlagValue> v, std::string name, std::string usage) {
  if (name.starts_with("-") || name.find('=') != std::string::npos)
    throw std::logic_error("flag name " + quote(name) + " cannot be given on a command line");
  if (formal_.count(name)) throw std::logic_error(name_ + " flag redefined: " + name);
  // Taken before any parsing, while the variable still holds its default.
  std::string def = v->string();
  Flag f{name, std::move(usage), std::move(v), std::move(def)};
  formal_.emplace(std::move(name), std::move(f));
}

Error FlagSet::fail(std::string msg) {
  // The message repeats the argument as typed, which may hold escape sequences.
  *out_ << terminalSafe(msg) << "\n";
  usage();
  return Error::make(std::move(msg));
}

bool FlagSet::parseOne(Error& err) {
  if (pos_ >= args_.size()) return false;
  const std::string arg = args_[pos_];
  // A lone "-" and any word without a leading dash end the flags and stay in args_.
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags
      pos_++;
      return false;
    }
  }
  std::string name = arg.substr(dashes);
  // Rejects "---x", "-=x" and "--=x"; pos_ has not moved, so the argument stays in args_.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = fail("bad flag syntax: " + arg);
    return false;
  }
  pos_++;
  bool hasValue = false;
  std::string value;
  // Cut at the first "=", so "-a=b=c" sets a to "b=c", and "-a=" gives an empty value that still
  // counts as given.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the program defines no such flag itself; HelpSignal lets the caller tell a
    // request for help from a failure.
    if (name == "help" || name == "h") {
      usage();
      err = makeError<HelpSignal>();
    } else {
      err = fail("flag provided but not defined: -" + name);
    }
    return false;
  }
  FlagValue& fv = *it->second.value;
  // A boolean takes a value only after "=": in "-v false" v becomes true and "false" is left as
  // the first plain argument.
  if (fv.isBool()) {
    if (hasValue) {
      if (Error e = fv.set(value)) {
        err = fail("invalid boolean value " + quote(value) + " for -" + name + ": " + e.message());
        return false;
      }
    } else if (Error e = fv.set("true")) {
      err = fail("invalid boolean flag " + name + ": " + e.message());
      return false;
    }
  } else {
    // The next argument is taken whatever it looks like, so "-n -5" sets n to -5.
    if (!hasValue && pos_ < args_.size()) {
      value = args_[pos_++];
      hasValue = true;
    }
    if (!hasValue) {
      err = fail("flag needs an argument: -" + name);
      return false;
    }
    if (Error e = fv.set(value)) {
      err = fail("invalid value " + quote(value) + " for flag -" + name + ": " + e.message());
      return false;
    }
  }
  // Entered only after set() succeeded; a repeated flag overwrites its variable and is listed
  // once.
  actual_.insert(name);
  return true;
}

Error FlagSet::parse(const std::vector<std::string>& args) {
  args_ = args;
  pos_ = 0;
  Error err;
  // False ends the loop both after the last flag and on failure; err tells which.
  while (parseOne(err)) {
  }
  // What was consumed is dropped, also after a failure; args_ keeps the rest.
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  return err;
}

void FlagSet::usage() const {
  if (usage_) {
    usage_();
    return;
  }
  *out_ << (name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n");
  printDefaults();
}

void FlagSet::printDefaults(const std::set<std::string>& hidden) const {
  for (const auto& [name, f] : formal_) {
    if (hidden.count(name)) continue;
    auto [word, usage] = unquoteUsage(f);
    std::string line = "  -" + name;
    if (!word.empty()) line += " " + word;
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    // The default is shown only when it differs from the type's zero: a uint of 8 adds "(default
    // 8)", one of 0 adds nothing.
    if (f.defValue != f.value->zeroString()) {
      bool text = dynamic_cast<const StringValue*>(f.value.get()) != nullptr;
      line += " (default " + (text ? quote(f.defValue) : f.defValue) + ")";
    }
    *out_ << line << "\n";
  }
}

const Flag* FlagSet::lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

void FlagSet::visit(const std::function<void(const Flag&)>& fn) const {
  // The lookup cannot miss: names enter actual_ after parseOne found them in formal_.
  for (const auto& name : actual_) fn(formal_.find(name)->second);
}

void FlagSet::visitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : formal_) fn(f);
}

}  // namespace sv
