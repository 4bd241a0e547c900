// Feeds arbitrary argument lists (NUL-separated) to a flag set holding every kind of flag, and
// checks that what is left over is always a suffix of the input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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
  return 0;
}
