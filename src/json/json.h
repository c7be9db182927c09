// Reading and writing described records (see json/codec.h for how to describe one).
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/text_reader.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace pavro::json {

// The whole text must be one value of type T, with nothing but white space after it.
// Errors carry " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T v{};
  if (auto res = Codec<T>::read(r, v); !res) return std::unexpected(std::move(res.error()));
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return v;
}

// From an already parsed value (command arguments).
template <class T>
Result<T> from_value(const nlohmann::json& value) {
  ValueReader r(value);
  T v{};
  if (auto res = Codec<T>::read(r, v); !res) return std::unexpected(std::move(res.error()));
  return v;
}

template <class T>
std::string to_text(const T& value, Style style = Style::Compact) {
  Writer w(style);
  Codec<T>::write(w, value);
  return w.take();
}

}  // namespace pavro::json
