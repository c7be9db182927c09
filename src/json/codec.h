// Declarative descriptions of typed records and how they are read and written.
//
// A record is described once, next to its type, by a function found through argument-
// dependent lookup:
//
//     struct Rect { std::int32_t x = 0, y = 0; std::optional<std::string> label; };
//     constexpr auto json_description(json::Tag<Rect>) {
//         return json::record<Rect>("Rect",
//             json::field("x", &Rect::x),                      // required
//             json::field("y", &Rect::y).defaulted(),          // absent: keeps Rect{}.y
//             json::field("label", &Rect::label).optional());  // absent or null: none
//     }
//
// and then read and written with json::from_text / json::from_value / json::to_text
// (json/json.h). Enumerations use json::enumeration, externally tagged variants json::tagged.
//
// Reading rules shared by every record: keys are walked in the order of the object; unknown
// keys are skipped with their values; a member key given twice is "duplicate field `k`"; a
// missing required member is "missing field `k`" (first in declared order); the record may
// also be given as an array of its members in declared order, where a defaulted member may be
// left off the end and any other missing element is "invalid length i, expected struct R
// with N elements"; integers are strict (no fraction or exponent, within their width).
//
// Kept as one header: everything here is templates that user types' json_description
// functions instantiate, and the record, enumeration and variant descriptions, their
// implementation and the codecs for standard types refer to each other; one include gives a
// type all it needs.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace pavro::json {

template <class T>
struct Tag {};

// Codec<T>::read(Reader&, T&) and Codec<T>::write(Writer&, const T&).
template <class T>
struct Codec;

template <class T>
concept Described = requires {
  json_description(Tag<T>{});
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A member with three states: not given (outer empty), cleared (inner empty), set.
// From JSON, null and a missing key both mean "not given"; only code builds the cleared state.
template <class T>
using DoubleOptional = std::optional<std::optional<T>>;

// ---- records -------------------------------------------------------------------------------

enum FieldFlags : unsigned {
  kRequired = 0,
  kOptional = 1u << 0,     // may be missing from an object; must stand in the array form
  kDefaulted = 1u << 1,    // may be missing from an object and left off the end of an array
  kSkipIfEmpty = 1u << 2,  // a container left out of the output when empty
  kNullIfNone = 1u << 3,   // an empty optional written as null (default: left out)
};

struct NoDefault {};

template <class C, class M, class D = NoDefault>
struct Field {
  using Class = C;
  using Member = M;

  std::string_view key;
  M C::*member;
  unsigned flags = kRequired;
  D make_default{};

  // Missing from an object: none. In the array form the element must be there (null is none).
  constexpr Field optional() const {
    static_assert(is_optional_v<M>, "optional() needs a std::optional member");
    Field f = *this;
    f.flags |= kOptional;
    return f;
  }
  // Missing (or left off the end of the array form): keeps the value of a default-built record.
  constexpr Field defaulted() const {
    Field f = *this;
    f.flags |= kDefaulted;
    return f;
  }
  // Missing: takes `make()` (called only then).
  template <class F>
  constexpr Field<C, M, F> defaulted(F make) const {
    return Field<C, M, F>{key, member, flags | kDefaulted, make};
  }
  constexpr Field skip_if_empty() const {
    Field f = *this;
    f.flags |= kSkipIfEmpty;
    return f;
  }
  constexpr Field null_if_none() const {
    static_assert(is_optional_v<M>, "null_if_none() needs a std::optional member");
    Field f = *this;
    f.flags |= kNullIfNone;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

template <class T, class... F>
struct RecordDesc {
  std::string_view name;  // named in messages as "struct <name>"
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return RecordDesc<T, F...>{name, std::tuple<F...>{fields...}};
}

// ---- enumerations --------------------------------------------------------------------------

// A plain enumeration whose values are 0..N-1 in declared order, written as their texts.
// Read from "text" or {"text": null}.
template <class E, std::size_t N>
struct EnumDesc {
  std::string_view name;
  std::array<std::string_view, N> texts;
};

template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const std::string_view (&texts)[N]) {
  EnumDesc<E, N> d{name, {}};
  for (std::size_t i = 0; i < N; ++i) d.texts[i] = texts[i];
  return d;
}

// ---- externally tagged variants ------------------------------------------------------------

// The type described is a std::variant (or a class derived from one) whose alternatives are
// listed in order: "Name" for a unit variant, {"Name": value} for a newtype variant,
// {"Name": {record}} for a struct variant (whose alternative is itself a described record).
enum class VariantKind { Unit, Newtype, Struct };

template <class A, VariantKind K>
struct VariantDesc {
  using Alternative = A;
  static constexpr VariantKind kind = K;
  std::string_view name;
};

template <class A>
constexpr VariantDesc<A, VariantKind::Unit> unit_variant(std::string_view name) {
  return {name};
}
template <class A>
constexpr VariantDesc<A, VariantKind::Newtype> newtype_variant(std::string_view name) {
  return {name};
}
template <class A>
constexpr VariantDesc<A, VariantKind::Struct> struct_variant(std::string_view name) {
  return {name};
}

template <class T, class... V>
struct TaggedDesc {
  std::string_view name;
  std::tuple<V...> variants;
};

template <class T, class... V>
constexpr TaggedDesc<T, V...> tagged(std::string_view name, V... variants) {
  return TaggedDesc<T, V...>{name, std::tuple<V...>{variants...}};
}

// ---- implementation ------------------------------------------------------------------------

namespace detail {

template <class T>
concept HasEmpty = requires(const T& t) {
  t.empty();
};

inline std::string with_elements(const Expect& expect, std::size_t n) {
  return expect.str() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class F, class T>
void apply_default(const F& f, T& obj) {
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.make_default)>, NoDefault>)
    obj.*(f.member) = f.make_default();
}

template <class T, class... F, class Via>
Result<void> read_record_via(Reader& r, T& out, const RecordDesc<T, F...>& d, const Expect& expect,
                             Via&& via) {
  constexpr std::size_t N = sizeof...(F);
  using Idx = std::index_sequence_for<F...>;
  T tmp{};
  std::array<bool, N> seen{};

  auto map_visit = [&](MapAccess& m) -> Result<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::string& k = **key;
      bool matched = false;
      Result<void> res;
      auto try_field = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        const auto& f = std::get<I>(d.fields);
        if (matched || f.key != k) return;
        matched = true;
        if (seen[I]) {
          res = std::unexpected(duplicate_field(f.key));
          return;
        }
        seen[I] = true;
        res = m.value();
        if (res)
          res = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::read(r, tmp.*(f.member));
      };
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (try_field(std::integral_constant<std::size_t, I>{}), ...);
      }
      (Idx{});
      if (!matched) {
        res = m.value();
        if (res) res = r.skip();
      }
      if (!res) return res;
    }
    Result<void> res;
    auto finish_field = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(d.fields);
      if (!res || seen[I]) return;
      if (f.flags & (kOptional | kDefaulted))
        apply_default(f, tmp);
      else
        res = std::unexpected(missing_field(f.key));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (finish_field(std::integral_constant<std::size_t, I>{}), ...);
    }
    (Idx{});
    return res;
  };

  auto seq_visit = [&](SeqAccess& s) -> Result<void> {
    Result<void> res;
    auto element = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(d.fields);
      if (!res) return;
      auto has = s.next();
      if (!has) {
        res = std::unexpected(std::move(has.error()));
      } else if (*has) {
        res = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::read(r, tmp.*(f.member));
      } else if (f.flags & kDefaulted) {
        apply_default(f, tmp);
      } else {
        res = std::unexpected(invalid_length(I, Expect(with_elements(expect, N))));
      }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (element(std::integral_constant<std::size_t, I>{}), ...);
    }
    (Idx{});
    return res;
  };

  Result<void> res = via(SeqVisitor(seq_visit), MapVisitor(map_visit));
  if (res) out = std::move(tmp);
  return res;
}

template <class T, class... F>
void write_record(Writer& w, const T& v, const RecordDesc<T, F...>& d) {
  w.begin_object();
  auto one = [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    const M& val = v.*(f.member);
    if constexpr (is_optional_v<M>) {
      if (!val.has_value()) {
        if (f.flags & kNullIfNone) {
          w.key(f.key);
          w.null();
        }
        return;
      }
    }
    if constexpr (HasEmpty<M>) {
      if ((f.flags & kSkipIfEmpty) && val.empty()) return;
    }
    w.key(f.key);
    Codec<M>::write(w, val);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, d.fields);
  w.end_object();
}

template <class T, class... F>
Result<void> read_described(Reader& r, T& out, const RecordDesc<T, F...>& d) {
  Expect expect("struct ", d.name);
  return read_record_via(r, out, d, expect,
                         [&](SeqVisitor s, MapVisitor m) { return r.read_record(expect, s, m); });
}

template <class T, class... F>
void write_described(Writer& w, const T& v, const RecordDesc<T, F...>& d) {
  write_record(w, v, d);
}

template <class E, std::size_t N>
Result<void> read_described(Reader& r, E& out, const EnumDesc<E, N>& d) {
  auto identify = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < N; ++i)
      if (d.texts[i] == name) return i;
    return std::unexpected(unknown_variant(name, d.texts));
  };
  auto body = [&](std::size_t i, VariantAccess& va) -> Result<void> {
    auto unit = va.unit();
    if (unit) out = static_cast<E>(i);
    return unit;
  };
  return r.read_enum(identify, body);
}

template <class E, std::size_t N>
void write_described(Writer& w, const E& v, const EnumDesc<E, N>& d) {
  auto i = static_cast<std::size_t>(v);
  w.string(i < N ? d.texts[i] : std::string_view{});
}

template <class T, class... V>
Result<void> read_described(Reader& r, T& out, const TaggedDesc<T, V...>& d) {
  constexpr std::size_t N = sizeof...(V);
  std::array<std::string_view, N> names{};
  std::apply(
      [&](const auto&... v) {
        std::size_t i = 0;
        ((names[i++] = v.name), ...);
      },
      d.variants);
  auto identify = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names));
  };
  auto body = [&](std::size_t index, VariantAccess& va) -> Result<void> {
    Result<void> res;
    auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (I != index) return;
      const auto& v = std::get<I>(d.variants);
      using VD = std::remove_cvref_t<decltype(v)>;
      using A = typename VD::Alternative;
      if constexpr (VD::kind == VariantKind::Unit) {
        res = va.unit();
        if (res) out = T(std::in_place_index<I>, A{});
      } else if constexpr (VD::kind == VariantKind::Newtype) {
        res = va.newtype();
        A a{};
        if (res) res = Codec<A>::read(r, a);
        if (res) out = T(std::in_place_index<I>, std::move(a));
      } else {
        A a{};
        Expect expect("struct variant ", d.name, "::", v.name);
        res = read_record_via(r, a, json_description(Tag<A>{}), expect,
                              [&](SeqVisitor s, MapVisitor m) { return va.record(expect, s, m); });
        if (res) out = T(std::in_place_index<I>, std::move(a));
      }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::index_sequence_for<V...>{});
    return res;
  };
  return r.read_enum(identify, body);
}

template <class T, class... V>
void write_described(Writer& w, const T& value, const TaggedDesc<T, V...>& d) {
  auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (value.index() != I) return;
    const auto& v = std::get<I>(d.variants);
    using VD = std::remove_cvref_t<decltype(v)>;
    using A = typename VD::Alternative;
    const A& alt = std::get<I>(value);
    if constexpr (VD::kind == VariantKind::Unit) {
      w.string(v.name);
    } else {
      w.begin_object();
      w.key(v.name);
      if constexpr (VD::kind == VariantKind::Newtype)
        Codec<A>::write(w, alt);
      else
        write_record(w, alt, json_description(Tag<A>{}));
      w.end_object();
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::index_sequence_for<V...>{});
}

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "i8";
    else if constexpr (sizeof(I) == 2)
      return "i16";
    else if constexpr (sizeof(I) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(I) == 1)
      return "u8";
    else if constexpr (sizeof(I) == 2)
      return "u16";
    else if constexpr (sizeof(I) == 4)
      return "u32";
    else
      return "u64";
  }
}

}  // namespace detail

// ---- codecs --------------------------------------------------------------------------------

template <Described T>
struct Codec<T> {
  static Result<void> read(Reader& r, T& out) {
    static constexpr auto desc = json_description(Tag<T>{});
    return detail::read_described(r, out, desc);
  }
  static void write(Writer& w, const T& v) {
    static constexpr auto desc = json_description(Tag<T>{});
    detail::write_described(w, v, desc);
  }
};

template <>
struct Codec<bool> {
  static Result<void> read(Reader& r, bool& out) {
    auto b = r.read_bool(Expect("a boolean"));
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
  static Result<void> read(Reader& r, I& out) {
    constexpr std::string_view name = detail::integer_name<I>();
    auto n = r.read_number(Expect(name));
    if (!n) return std::unexpected(std::move(n.error()));
    using L = std::numeric_limits<I>;
    switch (n->kind) {
      case Number::Kind::Unsigned:
        if (n->u <= static_cast<std::uint64_t>(L::max())) {
          out = static_cast<I>(n->u);
          return {};
        }
        return std::unexpected(r.locate(invalid_value(found::integer(n->u), Expect(name))));
      case Number::Kind::Signed:
        if constexpr (std::is_signed_v<I>) {
          if (n->i >= static_cast<std::int64_t>(L::min()) &&
              n->i <= static_cast<std::int64_t>(L::max())) {
            out = static_cast<I>(n->i);
            return {};
          }
        } else {
          if (n->i >= 0 &&
              static_cast<std::uint64_t>(n->i) <= static_cast<std::uint64_t>(L::max())) {
            out = static_cast<I>(n->i);
            return {};
          }
        }
        return std::unexpected(r.locate(invalid_value(found::integer(n->i), Expect(name))));
      case Number::Kind::Float:
        break;
    }
    return std::unexpected(r.locate(invalid_type(found::floating(n->f), Expect(name))));
  }
  static void write(Writer& w, I v) { w.integer(v); }
};

// Any JSON number, converted to the width. A number beyond the width's range is rejected
// rather than kept as infinity (which could not be written back).
template <std::floating_point F>
struct Codec<F> {
  static Result<void> read(Reader& r, F& out) {
    constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
    auto n = r.read_number(Expect(name));
    if (!n) return std::unexpected(std::move(n.error()));
    F v;
    double src;
    switch (n->kind) {
      case Number::Kind::Unsigned:
        v = static_cast<F>(n->u);
        src = static_cast<double>(n->u);
        break;
      case Number::Kind::Signed:
        v = static_cast<F>(n->i);
        src = static_cast<double>(n->i);
        break;
      default:
        v = static_cast<F>(n->f);
        src = n->f;
        break;
    }
    if (!std::isfinite(v))
      return std::unexpected(
          r.locate(invalid_value(found::floating(src), Expect("a finite ", name))));
    out = v;
    return {};
  }
  static void write(Writer& w, F v) { w.number(v); }
};

template <>
struct Codec<std::string> {
  static Result<void> read(Reader& r, std::string& out) {
    auto s = r.read_string(Expect("a string"));
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// Any JSON value, taken whole. A key repeated in text keeps its last value.
template <>
struct Codec<nlohmann::json> {
  static Result<void> read(Reader& r, nlohmann::json& out) {
    auto v = r.read_any();
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  }
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<void> read(Reader& r, std::vector<T>& out) {
    std::vector<T> tmp;
    auto visit = [&](SeqAccess& s) -> Result<void> {
      for (;;) {
        auto has = s.next();
        if (!has) return std::unexpected(std::move(has.error()));
        if (!*has) return {};
        T e{};
        if (auto res = Codec<T>::read(r, e); !res) return res;
        tmp.push_back(std::move(e));
      }
    };
    auto res = r.read_seq(Expect("a sequence"), visit);
    if (res) out = std::move(tmp);
    return res;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// An object of any keys; a key repeated in text keeps its last value. Written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<void> read(Reader& r, std::map<std::string, T>& out) {
    std::map<std::string, T> tmp;
    auto visit = [&](MapAccess& m) -> Result<void> {
      for (;;) {
        auto key = m.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        if (auto v = m.value(); !v) return v;
        T e{};
        if (auto res = Codec<T>::read(r, e); !res) return res;
        tmp.insert_or_assign(std::move(**key), std::move(e));
      }
    };
    auto res = r.read_map(Expect("a map"), visit);
    if (res) out = std::move(tmp);
    return res;
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// null is none; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  static Result<void> read(Reader& r, std::optional<T>& out) {
    auto is_null = r.take_null();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) {
      out.reset();
      return {};
    }
    T v{};
    auto res = Codec<T>::read(r, v);
    if (res) out = std::move(v);
    return res;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

// ---- enumeration helpers -------------------------------------------------------------------

template <class E>
requires Described<E> && std::is_enum_v<E>
constexpr std::string_view enum_text(E v) {
  constexpr auto d = json_description(Tag<E>{});
  auto i = static_cast<std::size_t>(v);
  return i < d.texts.size() ? d.texts[i] : std::string_view{};
}

template <class E>
requires Described<E> && std::is_enum_v<E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  constexpr auto d = json_description(Tag<E>{});
  for (std::size_t i = 0; i < d.texts.size(); ++i)
    if (d.texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace pavro::json
