// Feeds arbitrary argument lists (NUL-separated) to a flag set holding every kind of flag, and
// checks that what is left over is always a suffix of the input. The same arguments then go
// through the commands' own argument reading (flags between positional arguments, the
// repeatable key=value flag, a sandbox and a duration), which must keep the positional
// arguments in order, store only key=value pairs the user wrote, and fail only with a usage
// error it has already printed.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "fuzz/fuzz_support.h"
#include "internal/flags.h"

namespace {

class ListValue : public sv::FlagValue {
 public:
  std::string string() const override { return joined_; }
  sv::Error set(std::string_view v) override {
    if (v.find('=') == std::string_view::npos) return sv::Error::make("want key=value");
    joined_ += (joined_.empty() ? "" : ",") + std::string(v);
    return {};
  }

 private:
  std::string joined_;
};

// The flags a command sees: the global ones, a boolean, a string and the key=value flag.
struct CommandFlags {
  explicit CommandFlags(std::ostream& out) : fs("create", out) {
    fs.stringVar(&server, "server", "", "API server URL");
    fs.stringVar(&caCert, "ca-cert", "", "extra CA certificate file (PEM)");
    fs.boolVar(&insecure, "insecure-skip-verify", false, "skip TLS verification");
    fs.boolVar(&json, "json", false, "print JSON");
    fs.stringVar(&name, "name", "", "sandbox name");
    fs.var(meta, "meta", "metadata label `key=value` (repeatable)");
  }
  sv::FlagSet fs;
  std::string server, caCert, name;
  bool insecure = false, json = false;
  std::shared_ptr<skelvane::metaFlag> meta = std::make_shared<skelvane::metaFlag>();
};

bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t k = 0;
  for (const auto& w : whole)
    if (k < part.size() && part[k] == w) k++;
  return k == part.size();
}

// A failure of the commands' argument reading is the help signal or a usage error; one with
// no message of its own is the parser's, which has printed its line already.
void checkFailure(const sv::Error& err, const std::ostringstream& out) {
  auto u = err.as<skelvane::usageError>();
  fuzz::require(err.is<sv::HelpSignal>() || u, "argument errors are usage errors", err.message());
  if (!u || u->msg.empty()) fuzz::require(!out.str().empty(), "a flag failure is printed");
}

void checkCommandArgs(const std::vector<std::string>& args) {
  std::ostringstream out;
  CommandFlags cf(out);
  auto pos = skelvane::parseArgs(cf.fs, args);
  if (!pos) {
    checkFailure(pos.error(), out);
  } else {
    fuzz::require(isSubsequence(*pos, args), "positional arguments keep their order");
    bool anyFlag = false;
    for (const auto& a : args) anyFlag = anyFlag || (a.size() > 1 && a[0] == '-');
    if (!anyFlag) fuzz::require(*pos == args, "without flags every argument is positional");
    for (const auto& [k, v] : cf.meta->values) {
      bool written = false;
      for (const auto& a : args) written = written || a.ends_with(k + "=" + v);
      fuzz::require(written, "a stored label was written by the user", k + "=" + v);
    }
  }

  std::ostringstream out2;
  CommandFlags cf2(out2);
  auto sd = skelvane::sandboxAndDuration(cf2.fs, args, "e.g. 30m");
  if (!sd) {
    checkFailure(sd.error(), out2);
  } else {
    fuzz::require(sd->d >= sv::Duration::zero(), "a sandbox's duration is never negative");
    fuzz::require(isSubsequence({sd->ref}, args), "the sandbox is one of the arguments");
  }
}

// One argument as the key=value flag's value: taken exactly when a key comes before the
// first "=", and then written back as the same text.
void checkLabel(const std::string& arg) {
  skelvane::metaFlag f;
  sv::Error err = f.set(arg);
  const size_t eq = arg.find('=');
  fuzz::require(!err == (eq != std::string::npos && eq > 0), "a label needs a key and an =", arg);
  if (err) return;
  fuzz::require(f.values.size() == 1 && f.values.begin()->first == arg.substr(0, eq) &&
                    f.values.begin()->second == arg.substr(eq + 1),
                "a label splits at its first =", arg);
  fuzz::require(f.string() == arg, "one label writes as it was given", arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  args.push_back(cur);

  std::ostringstream out;
  sv::FlagSet fs("fuzz", out);
  std::string s;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  sv::Duration d{};
  fs.stringVar(&s, "s", "x", "a `word`");
  fs.boolVar(&b, "b", false, "boolean");
  fs.intVar(&i, "int", 2, "signed");
  fs.uintVar(&u, "u", 0, "unsigned");
  fs.float64Var(&f, "f", 1.5, "float\nsecond line");
  fs.durationVar(&d, "d", std::chrono::minutes(5), "duration");
  fs.var(std::make_shared<ListValue>(), "kv", "list");

  sv::Error err = fs.parse(args);
  const auto& rest = fs.args();
  if (rest.size() > args.size()) __builtin_trap();
  for (size_t k = 0; k < rest.size(); k++)
    if (rest[k] != args[args.size() - rest.size() + k]) __builtin_trap();
  if (err && out.str().empty()) __builtin_trap();  // every failure prints something
  if (!err && !out.str().empty()) __builtin_trap();
  fs.visitAll([](const sv::Flag& fl) { (void)fl.value->string(); });

  checkCommandArgs(args);
  for (const auto& a : args) checkLabel(a);
  return 0;
}
