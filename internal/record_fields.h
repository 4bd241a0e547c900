// The declaring side of wire records: a record's field list names its JSON keys and members
// and nothing else, so headers that declare records need not compile the JSON library.
// Encoding and decoding, and the rules they follow, are in internal/record.h.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

namespace sv::json {

struct OmitEmpty {};
inline constexpr OmitEmpty omitEmpty;

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  bool omitEmpty;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false};
}
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, OmitEmpty) {
  return {key, member, true};
}

// The fields of a record C as fields of D, a record derived from it: D embeds C, so C's keys
// stand at the same level as D's own.
//   static constexpr auto list = std::tuple_cat(embed<D>(Fields<C>::list), std::make_tuple(...));
template <class D, class C, class M>
constexpr Field<D, M> asFieldOf(const Field<C, M>& f) {
  static_assert(std::is_base_of_v<C, D>);
  return {f.key, static_cast<M D::*>(f.member), f.omitEmpty};
}
template <class D, class Tuple>
constexpr auto embed(const Tuple& fields) {
  return std::apply([](const auto&... f) { return std::make_tuple(asFieldOf<D>(f)...); }, fields);
}

// Specialise with `static constexpr auto list = std::make_tuple(field(...), ...);`.
template <class T>
struct Fields;

template <class T>
concept Record = requires {
  Fields<T>::list;
};

}  // namespace sv::json
