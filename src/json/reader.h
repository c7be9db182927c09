// The reader interface that record descriptions are read through. Two implementations:
// one over JSON text (exact positions, duplicate keys seen) and one over a parsed
// nlohmann::json value (as command arguments arrive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/error.h"

namespace pavro::json {

// A non-owning reference to a callable; cheap to pass through the virtual interface.
template <class Sig>
class FnRef;

template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
      FnRef(F&& f)  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}

  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// A JSON number as the text or value holds it.
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Reader;

// Elements of an array, one by one.
class SeqAccess {
 public:
  // True when another element follows; the reader then stands at it.
  virtual Result<bool> next() = 0;

 protected:
  ~SeqAccess() = default;
};

// Members of an object, one by one.
class MapAccess {
 public:
  // The next key, or nothing at the end of the object.
  virtual Result<std::optional<std::string>> next_key() = 0;
  // Moves the reader to the value of the key just read.
  virtual Result<void> value() = 0;

 protected:
  ~MapAccess() = default;
};

using SeqVisitor = FnRef<Result<void>(SeqAccess&)>;
using MapVisitor = FnRef<Result<void>(MapAccess&)>;

// The body of an externally tagged variant, once its name is known.
class VariantAccess {
 public:
  // A variant without data: "Name" or {"Name": null}.
  virtual Result<void> unit() = 0;
  // A variant holding one value: the reader then stands at it.
  virtual Result<void> newtype() = 0;
  // A variant holding a record.
  virtual Result<void> record(const Expect& expected, SeqVisitor seq, MapVisitor map) = 0;

 protected:
  ~VariantAccess() = default;
};

class Reader {
 public:
  virtual ~Reader() = default;

  virtual bool reads_text() const = 0;

  // If the next value is null, consumes it and answers true (optional members).
  virtual Result<bool> take_null() = 0;
  virtual Result<bool> read_bool(const Expect& expected) = 0;
  virtual Result<Number> read_number(const Expect& expected) = 0;
  virtual Result<std::string> read_string(const Expect& expected) = 0;
  virtual Result<nlohmann::json> read_any() = 0;
  virtual Result<void> skip() = 0;

  // An array only.
  virtual Result<void> read_seq(const Expect& expected, SeqVisitor visit) = 0;
  // An object only.
  virtual Result<void> read_map(const Expect& expected, MapVisitor visit) = 0;
  // A record: an object, or an array of its members in declared order.
  virtual Result<void> read_record(const Expect& expected, SeqVisitor seq, MapVisitor map) = 0;
  // An externally tagged enumeration: "Name" or {"Name": body}. `identify` answers the
  // variant's index or its unknown-variant error.
  virtual Result<void> read_enum(FnRef<Result<std::size_t>(std::string_view)> identify,
                                 FnRef<Result<void>(std::size_t, VariantAccess&)> body) = 0;

  // Gives an error raised about the value just read the reader's current position
  // (text only; an error that has a position keeps it).
  virtual Error locate(Error e) = 0;
};

}  // namespace pavro::json
