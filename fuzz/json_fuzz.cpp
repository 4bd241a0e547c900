// Any bytes through the parser, the record decoder and back out through the writer.
// Whatever is read must not crash anything, and whatever is written must read back
// and write again to the same text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "internal/record.h"

namespace {

struct Leaf {
  std::string Name;
  int64_t N = 0;
};

struct Doc {
  std::string S;
  bool B = false;
  int I = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  double F = 0;
  sv::Time T;
  Leaf L;
  std::optional<std::string> OptS;
  std::optional<sv::Time> OptT;
  std::optional<Leaf> OptL;
  std::vector<Leaf> Leaves;
  std::optional<std::vector<int64_t>> OptNums;
  std::map<std::string, std::string> Labels;
  std::optional<std::map<std::string, double>> OptMap;
  sv::json::Raw Any;
  std::string OmitS;
  std::optional<std::vector<std::string>> OmitList;
  std::optional<sv::Time> OmitT;
};

}  // namespace

template <>
struct sv::json::Fields<Leaf> {
  static constexpr auto list = std::make_tuple(field("name", &Leaf::Name), field("n", &Leaf::N));
};

template <>
struct sv::json::Fields<Doc> {
  static constexpr auto list = std::make_tuple(
      field("s", &Doc::S), field("b", &Doc::B), field("i", &Doc::I), field("j", &Doc::I64),
      field("u", &Doc::U64), field("f", &Doc::F), field("t", &Doc::T), field("l", &Doc::L),
      field("os", &Doc::OptS), field("ot", &Doc::OptT), field("ol", &Doc::OptL),
      field("ls", &Doc::Leaves), field("on", &Doc::OptNums), field("m", &Doc::Labels),
      field("om", &Doc::OptMap), field("a", &Doc::Any), field("xs", &Doc::OmitS, omitEmpty),
      field("xl", &Doc::OmitList, omitEmpty), field("xt", &Doc::OmitT, omitEmpty));
};

namespace {

// Decodes, encodes and writes text; nullopt when the input is refused.
std::optional<std::string> roundTrip(std::string_view text) {
  Doc d;
  if (sv::json::decodeText(text, d)) return std::nullopt;
  auto v = sv::json::encode(d);
  if (!v) return std::nullopt;  // a time with no RFC 3339 form
  auto compact = sv::json::marshal(*v);
  auto indented = sv::json::marshalIndent(*v);
  if (!compact || !indented) std::abort();  // parsed numbers are always finite
  return *compact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sv::json::quote(text);
  auto first = roundTrip(text);
  if (!first) return 0;
  auto second = roundTrip(*first);
  if (!second) std::abort();
  // The first pass may still change the text: "-0" reads back as the integer 0.
  auto third = roundTrip(*second);
  if (!third || *third != *second) std::abort();
  return 0;
}
