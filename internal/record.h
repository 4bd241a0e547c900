// Wire records: each record declares its fields once, as (JSON key, member, omitEmpty),
// and encoding and decoding both follow that one declaration:
//
//   struct ErrorBody { std::string Code; std::optional<std::string> OperationID; };
//   template <> struct sv::json::Fields<ErrorBody> {
//     static constexpr auto list = std::make_tuple(field("code", &ErrorBody::Code),
//                                                  field("operationId", &ErrorBody::OperationID));
//   };
//
// Member types: std::string, bool, integers (64-bit ones exact), double, sv::Time, records,
// std::optional<X>, std::vector<X>, std::map<std::string, X> and Raw.
// - Objects are written in declaration order; maps sorted by key.
// - std::optional is a nullable reference: nullopt is written as null and read from null.
//   std::optional<std::vector<X>> and std::optional<std::map<...>> keep an absent list
//   (null) apart from an empty one ([] or {}); a plain vector or map is written [] or {}.
// - omitEmpty leaves the key out for false, 0, "", nullopt, an empty list or map (also inside
//   an optional) and a null Raw. A Time or a record is never empty, unless in an optional.
// - Decoding ignores unknown keys and leaves members whose key is absent untouched. null
//   leaves scalars, times and records untouched, empties lists and maps, and resets optionals.
//   A value of the wrong JSON type is an error, and so is an integer out of the member's range.
// - Times are written as RFC 3339 with nanoseconds in their own offset, and read back with it.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/error.h"
#include "internal/json.h"
#include "internal/record_fields.h"
#include "internal/time.h"

namespace sv::json {

// Any JSON, carried as received. Default null.
struct Raw {
  nlohmann::json value;
  friend bool operator==(const Raw&, const Raw&) = default;
};

namespace detail {

// The keys leading to the value being decoded, for error messages.
struct Path {
  const Path* parent;
  std::string_view key;
};

Error typeError(const nlohmann::json& got, std::string_view want, const Path* path);
Error encodeTime(const Time& t, Value& out);
Error decodeTime(const nlohmann::json& j, Time& t);

template <class T>
struct Codec;

template <class T>
Error decodeValue(const nlohmann::json& j, T& v, const Path* path) {
  if (j.is_null()) {
    if constexpr (requires { Codec<T>::setNull(v); }) Codec<T>::setNull(v);
    return {};
  }
  return Codec<T>::decode(j, v, path);
}

template <>
struct Codec<std::string> {
  static constexpr std::string_view name = "string";
  static Error encode(const std::string& v, Value& out) {
    out = v;
    return {};
  }
  static bool empty(const std::string& v) { return v.empty(); }
  static Error decode(const nlohmann::json& j, std::string& v, const Path* path) {
    if (!j.is_string()) return typeError(j, name, path);
    v = j.get_ref<const std::string&>();
    return {};
  }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view name = "bool";
  static Error encode(bool v, Value& out) {
    out = v;
    return {};
  }
  static bool empty(bool v) { return !v; }
  static Error decode(const nlohmann::json& j, bool& v, const Path* path) {
    if (!j.is_boolean()) return typeError(j, name, path);
    v = j.get<bool>();
    return {};
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
  static constexpr std::string_view name = std::is_signed_v<T>
                                               ? (sizeof(T) == 8 ? "int64" : "int32")
                                               : (sizeof(T) == 8 ? "uint64" : "uint32");
  static Error encode(T v, Value& out) {
    if constexpr (std::is_signed_v<T>)
      out = static_cast<int64_t>(v);
    else
      out = static_cast<uint64_t>(v);
    return {};
  }
  static bool empty(T v) { return v == 0; }
  static Error decode(const nlohmann::json& j, T& v, const Path* path) {
    // Integers are read from the parsed 64-bit value, never through a double.
    if (j.is_number_unsigned()) {
      const uint64_t u = j.get<uint64_t>();
      if (!std::in_range<T>(u)) return typeError(j, name, path);
      v = static_cast<T>(u);
      return {};
    }
    if (j.is_number_integer()) {
      const int64_t s = j.get<int64_t>();
      if (!std::in_range<T>(s)) return typeError(j, name, path);
      v = static_cast<T>(s);
      return {};
    }
    return typeError(j, name, path);
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view name = "float64";
  static Error encode(double v, Value& out) {
    out = v;
    return {};
  }
  static bool empty(double v) { return v == 0; }
  static Error decode(const nlohmann::json& j, double& v, const Path* path) {
    if (!j.is_number()) return typeError(j, name, path);
    v = j.get<double>();
    return {};
  }
};

template <>
struct Codec<Time> {
  static Error encode(const Time& v, Value& out) { return encodeTime(v, out); }
  static bool empty(const Time&) { return false; }
  static Error decode(const nlohmann::json& j, Time& v, const Path*) { return decodeTime(j, v); }
};

template <>
struct Codec<Raw> {
  static Error encode(const Raw& v, Value& out) {
    out = Value(v.value);
    return {};
  }
  static bool empty(const Raw& v) { return v.value.is_null(); }
  static void setNull(Raw& v) { v.value = nullptr; }
  static Error decode(const nlohmann::json& j, Raw& v, const Path*) {
    v.value = j;
    return {};
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static constexpr std::string_view name = "array";
  static constexpr bool container = true;
  static Error encode(const std::vector<X>& v, Value& out) {
    out = Value::array();
    for (const X& x : v) {
      Value e;
      if (Error err = Codec<X>::encode(x, e)) return err;
      out.push_back(std::move(e));
    }
    return {};
  }
  static bool empty(const std::vector<X>& v) { return v.empty(); }
  static void setNull(std::vector<X>& v) { v.clear(); }
  static Error decode(const nlohmann::json& j, std::vector<X>& v, const Path* path) {
    if (!j.is_array()) return typeError(j, name, path);
    std::vector<X> out(j.size());
    for (size_t i = 0; i < out.size(); ++i)
      if (Error err = decodeValue(j[i], out[i], path)) return err;
    v = std::move(out);
    return {};
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static constexpr std::string_view name = "object";
  static constexpr bool container = true;
  static Error encode(const std::map<std::string, X>& v, Value& out) {
    out = Value::object();
    for (const auto& [k, x] : v) {
      Value e;
      if (Error err = Codec<X>::encode(x, e)) return err;
      out.get_ref<Value::object_t&>().emplace(k, std::move(e));
    }
    return {};
  }
  static bool empty(const std::map<std::string, X>& v) { return v.empty(); }
  static void setNull(std::map<std::string, X>& v) { v.clear(); }
  // Entries already present stay unless the object names them again.
  static Error decode(const nlohmann::json& j, std::map<std::string, X>& v, const Path* path) {
    if (!j.is_object()) return typeError(j, name, path);
    for (const auto& [k, e] : j.items()) {
      X x{};
      const Path p{path, k};
      if (Error err = decodeValue(e, x, &p)) return err;
      v.insert_or_assign(k, std::move(x));
    }
    return {};
  }
};

template <class X>
struct Codec<std::optional<X>> {
  static Error encode(const std::optional<X>& v, Value& out) {
    if (!v) {
      out = nullptr;
      return {};
    }
    return Codec<X>::encode(*v, out);
  }
  static bool empty(const std::optional<X>& v) {
    if (!v) return true;
    // A present list or map that holds nothing is as empty as an absent one.
    if constexpr (requires { Codec<X>::container; }) return Codec<X>::empty(*v);
    return false;
  }
  static void setNull(std::optional<X>& v) { v.reset(); }
  static Error decode(const nlohmann::json& j, std::optional<X>& v, const Path* path) {
    if (!v) v.emplace();
    return Codec<X>::decode(j, *v, path);
  }
};

template <Record T>
struct Codec<T> {
  static constexpr std::string_view name = "object";
  static Error encode(const T& v, Value& out) {
    out = Value::object();
    Error err;
    std::apply([&](const auto&... f) { (void)((err = encodeField(v, f, out)) || ...); },
               Fields<T>::list);
    return err;
  }
  static bool empty(const T&) { return false; }
  static Error decode(const nlohmann::json& j, T& v, const Path* path) {
    if (!j.is_object()) return typeError(j, name, path);
    Error err;
    std::apply([&](const auto&... f) { (void)((err = decodeField(j, v, f, path)) || ...); },
               Fields<T>::list);
    return err;
  }

 private:
  template <class M>
  static Error encodeField(const T& v, const Field<T, M>& f, Value& out) {
    const M& m = v.*f.member;
    if (f.omitEmpty && Codec<M>::empty(m)) return {};
    Value e;
    if (Error err = Codec<M>::encode(m, e)) return err;
    out.get_ref<Value::object_t&>().emplace(std::string(f.key), std::move(e));
    return {};
  }
  template <class M>
  static Error decodeField(const nlohmann::json& j, T& v, const Field<T, M>& f, const Path* path) {
    auto it = j.find(f.key);
    if (it == j.end()) return {};
    const Path p{path, f.key};
    return decodeValue(*it, v.*f.member, &p);
  }
};

}  // namespace detail

// The document of a value, for marshal/marshalIndent. Fails only on times that have no
// RFC 3339 form (years outside 0 to 9999, zone hours of 24 and more).
template <class T>
Result<Value> encode(const T& v) {
  Value out;
  if (Error err = detail::Codec<T>::encode(v, out)) return err;
  return out;
}

// Reads a parsed document into v. On error v may be partly updated.
template <class T>
Error decode(const nlohmann::json& j, T& v) {
  return detail::decodeValue(j, v, nullptr);
}

template <class T>
Error decodeText(std::string_view text, T& v) {
  auto j = parse(text);
  if (!j) return j.error();
  return decode(*j, v);
}

}  // namespace sv::json
