// Numeric user IDs on the command line: read strictly, and kept from the flag parser.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/flagsets.h"
#include "internal/quote.h"
#include "internal/text.h"

namespace skelvane {
namespace {

bool isNegativeID(std::string_view s) {
  const auto id = parseUserID(s);
  return id && *id < 0;
}

// Where the first negative ID stands that the flag parser would take for a flag: not a flag's
// value and before any "--". With flagsEndAtPositional nothing after the first positional
// argument is looked at, since the parser stops there anyway.
std::optional<size_t> negativeIDAt(const sv::FlagSet& fs, const std::vector<std::string>& args,
                                   bool flagsEndAtPositional) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (flagTakesValue(fs, args, i)) continue;
    if (args[i] == "--") return std::nullopt;
    if (isNegativeID(args[i])) return i;
    if (flagsEndAtPositional && (!args[i].starts_with('-') || args[i] == "-")) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> parseUserID(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars alone would take a second sign; digits only, and at least one.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::vector<std::string> negativeIDLast(const sv::FlagSet& fs, std::vector<std::string> args) {
  if (auto i = negativeIDAt(fs, args, false)) {
    std::string id = std::move(args[*i]);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(*i));
    args.push_back("--");
    args.push_back(std::move(id));
  }
  return args;
}

std::vector<std::string> negativeIDInPlace(const sv::FlagSet& fs, std::vector<std::string> args) {
  if (auto i = negativeIDAt(fs, args, true)) {
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(*i), "--");
  }
  return args;
}

sv::Result<int64_t> resolveUser(const sv::Context& ctx, const skelvaneapi::Client& c,
                                const std::string& arg, loginMatch which) {
  if (auto id = parseUserID(arg)) return *id;
  auto list = c.ListUsers(ctx);
  if (!list) return list.error();
  std::optional<int64_t> found;
  for (const auto& u : list->Users) {
    if (!sv::equalFold(u.Login, arg)) continue;
    found = u.ID;
    if (which == loginMatch::first) break;
  }
  if (!found) {
    return sv::Error::make(
        fmt::format("no user with login {} (skelvane admin users ls)", sv::quote(arg)));
  }
  return *found;
}

}  // namespace skelvane
