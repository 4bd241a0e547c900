// The declaring side of wire records: a record's field list names its JSON keys and members
// and nothing else, so headers that declare records need not compile the JSON library.
// Encoding and decoding, and the rules they follow, are in internal/record.h.
#pragma once

#include <string_view>
#include <tuple>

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

// Specialise with `static constexpr auto list = std::make_tuple(field(...), ...);`.
template <class T>
struct Fields;

template <class T>
concept Record = requires {
  Fields<T>::list;
};

}  // namespace sv::json
