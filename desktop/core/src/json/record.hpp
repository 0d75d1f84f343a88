#pragma once
// Typed records over the strict reader. A record lists its members once, in declared order:
//
//   struct Thing {
//     std::string name;
//     std::optional<std::int64_t> size;
//     static constexpr auto json_fields() {
//       return std::tuple{json::field("name", &Thing::name), json::field("size", &Thing::size)};
//     }
//   };
//
// Reading maps members by exact name and skips members the record does not list; a missing
// member fails unless it is optional (then empty) or declared with `field_or_default`; `null`
// is a value only for optional members; `field_omit_empty` members read their default when absent
// and are written only when they hold something (a value, an element, true). A JSON array of the
// member values in declared order is read too when the record declares `static constexpr bool json_array_form = true;`. Writing keeps the declared order. Enumerations name their texts with an ADL function
// `json_enum_names(E)` returning pairs of (value, text).
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace tvl::json {

template <class C, class M>
struct FieldDef {
  std::string_view key;
  M C::*member;
  bool defaulted = false;   // absent: keep the member's default value
  bool skip_empty = false;  // optional member: written only when it holds a value
};

template <class C, class M>
constexpr FieldDef<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false, false};
}
template <class C, class M>
constexpr FieldDef<C, M> field_or_default(std::string_view key, M C::*member) {
  return {key, member, true, false};
}
template <class C, class M>
constexpr FieldDef<C, M> field_skip_empty(std::string_view key, M C::*member) {
  return {key, member, false, true};
}

// Absent: the member's default. Written only when it holds something: an optional with a value, a
// list or text that is not empty, a true boolean.
template <class C, class M>
constexpr FieldDef<C, M> field_omit_empty(std::string_view key, M C::*member) {
  return {key, member, true, true};
}

template <class T>
concept RecordType = requires { T::json_fields(); };

template <class T>
concept EnumType = std::is_enum_v<T> && requires(T v) { json_enum_names(v); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct Codec;

namespace detail {
inline std::string join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}
inline bool fail(std::string& err, std::string_view path, std::string_view what) {
  err = path.empty() ? std::string(what) : "at " + std::string(path) + ": " + std::string(what);
  return false;
}
}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(const Json& j, bool& out, std::string& err, std::string_view path) {
    if (!j.is_boolean()) return detail::fail(err, path, "expected boolean");
    out = j.get<bool>();
    return true;
  }
  static OrderedJson write(bool v) { return v; }
};

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Codec<I> {
  static bool read(const Json& j, I& out, std::string& err, std::string_view path) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return detail::fail(err, path, "integer out of range");
      out = static_cast<I>(v);
      return true;
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        return detail::fail(err, path, "expected unsigned integer");
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
          return detail::fail(err, path, "integer out of range");
        out = static_cast<I>(v);
        return true;
      }
    }
    return detail::fail(err, path, std::is_unsigned_v<I> ? "expected unsigned integer" : "expected integer");
  }
  static OrderedJson write(I v) { return v; }
};

template <std::floating_point F>
struct Codec<F> {
  static bool read(const Json& j, F& out, std::string& err, std::string_view path) {
    if (!j.is_number()) return detail::fail(err, path, "expected number");
    out = j.get<F>();
    return true;
  }
  static OrderedJson write(F v) { return v; }
};

template <>
struct Codec<std::string> {
  static bool read(const Json& j, std::string& out, std::string& err, std::string_view path) {
    if (!j.is_string()) return detail::fail(err, path, "expected string");
    out = j.get<std::string>();
    return true;
  }
  static OrderedJson write(const std::string& v) { return v; }
};

template <>
struct Codec<Json> {
  static bool read(const Json& j, Json& out, std::string&, std::string_view) {
    out = j;
    return true;
  }
  static OrderedJson write(const Json& v) { return OrderedJson::parse(v.dump()); }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(const Json& j, std::optional<T>& out, std::string& err, std::string_view path) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    T v{};
    if (!Codec<T>::read(j, v, err, path)) return false;
    out = std::move(v);
    return true;
  }
  static OrderedJson write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : OrderedJson(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(const Json& j, std::vector<T>& out, std::string& err, std::string_view path) {
    if (!j.is_array()) return detail::fail(err, path, "expected array");
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      T v{};
      if (!Codec<T>::read(j[i], v, err, std::string(path) + "[" + std::to_string(i) + "]")) return false;
      out.push_back(std::move(v));
    }
    return true;
  }
  static OrderedJson write(const std::vector<T>& v) {
    auto a = OrderedJson::array();
    for (const auto& e : v) a.push_back(Codec<T>::write(e));
    return a;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(const Json& j, std::map<std::string, T>& out, std::string& err, std::string_view path) {
    if (!j.is_object()) return detail::fail(err, path, "expected object");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      T v{};
      if (!Codec<T>::read(it.value(), v, err, detail::join(path, it.key()))) return false;
      out.emplace(it.key(), std::move(v));
    }
    return true;
  }
  static OrderedJson write(const std::map<std::string, T>& v) {
    auto o = OrderedJson::object();
    for (const auto& [k, e] : v) o[k] = Codec<T>::write(e);
    return o;
  }
};

template <EnumType E>
struct Codec<E> {
  static bool read(const Json& j, E& out, std::string& err, std::string_view path) {
    if (!j.is_string()) return detail::fail(err, path, "expected string");
    const auto& s = j.get_ref<const std::string&>();
    for (const auto& [value, name] : json_enum_names(E{}))
      if (s == name) {
        out = value;
        return true;
      }
    return detail::fail(err, path, "unknown variant \"" + s + "\"");
  }
  static OrderedJson write(E v) {
    for (const auto& [value, name] : json_enum_names(E{}))
      if (value == v) return std::string(name);
    return nullptr;
  }
};

template <RecordType R>
struct Codec<R> {
  static bool read(const Json& j, R& out, std::string& err, std::string_view path) {
    constexpr auto fields = R::json_fields();
    if (j.is_array() && requires { R::json_array_form; }) {
      if (j.size() > std::tuple_size_v<decltype(fields)>) return detail::fail(err, path, "too many values");
      std::size_t index = 0;
      auto next = [&]() -> const Json* {
        const Json* p = index < j.size() ? &j[index] : nullptr;
        ++index;
        return p;
      };
      return std::apply([&](const auto&... f) { return (read_member(f, next(), out, err, path) && ...); },
                        fields);
    }
    if (!j.is_object()) return detail::fail(err, path, "expected object");
    return std::apply(
        [&](const auto&... f) {
          return (read_member(f, find(j, f.key), out, err, path) && ...);
        },
        fields);
  }

  static OrderedJson write(const R& v) {
    auto o = OrderedJson::object();
    std::apply([&](const auto&... f) { (write_member(f, v, o), ...); }, R::json_fields());
    return o;
  }

 private:
  static const Json* find(const Json& j, std::string_view key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  }

  template <class M>
  static bool read_member(const FieldDef<R, M>& f, const Json* value, R& out, std::string& err,
                          std::string_view path) {
    if (!value) {
      if (f.defaulted) return true;
      if constexpr (is_optional<M>::value) {
        (out.*f.member).reset();
        return true;
      } else {
        return detail::fail(err, path, "missing member \"" + std::string(f.key) + "\"");
      }
    }
    return Codec<M>::read(*value, out.*f.member, err, detail::join(path, f.key));
  }

  template <class M>
  static bool holds_nothing(const M& v) {
    if constexpr (is_optional<M>::value) {
      return !v.has_value();
    } else if constexpr (std::same_as<M, bool>) {
      return !v;
    } else if constexpr (requires { v.empty(); }) {
      return v.empty();
    } else {
      return false;
    }
  }

  template <class M>
  static void write_member(const FieldDef<R, M>& f, const R& v, OrderedJson& o) {
    if (f.skip_empty && holds_nothing(v.*f.member)) return;
    o[std::string(f.key)] = Codec<M>::write(v.*f.member);
  }
};

// Reads a record (or any supported value) from a parsed value.
template <class T>
std::expected<T, Error> decode(const Json& j) {
  T out{};
  std::string err;
  if (!Codec<T>::read(j, out, err, "")) return std::unexpected(Error{err});
  return out;
}

// Parses strictly, then reads.
template <class T>
std::expected<T, Error> decode_text(std::string_view text) {
  auto j = parse(text);
  if (!j) return std::unexpected(j.error());
  return decode<T>(*j);
}

template <class T>
OrderedJson encode(const T& v) {
  return Codec<T>::write(v);
}

}  // namespace tvl::json
