// Reads records from JSON text: the one reader that sees duplicate keys and can say where
// (line and column) a problem was found.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.h"

namespace pavro::json {

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // After the value: only white space may follow, else "trailing characters".
  Result<void> finish();

  bool reads_text() const override { return true; }
  Result<bool> take_null() override;
  Result<bool> read_bool(const Expect& expected) override;
  Result<Number> read_number(const Expect& expected) override;
  Result<std::string> read_string(const Expect& expected) override;
  Result<nlohmann::json> read_any() override;
  Result<void> skip() override;
  Result<void> read_seq(const Expect& expected, SeqVisitor visit) override;
  Result<void> read_map(const Expect& expected, MapVisitor visit) override;
  Result<void> read_record(const Expect& expected, SeqVisitor seq, MapVisitor map) override;
  Result<void> read_enum(FnRef<Result<std::size_t>(std::string_view)> identify,
                         FnRef<Result<void>(std::size_t, VariantAccess&)> body) override;
  Error locate(Error e) override;

 private:
  friend class TextSeq;
  friend class TextMap;
  friend class TextVariantBody;

  static constexpr int kMaxDepth = 128;

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int next_char() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  void eat() { ++i_; }
  int skip_ws();

  Error at(std::string message, std::size_t index) const;
  Error error(std::string message) const { return at(std::move(message), i_); }
  Error peek_error(std::string message) const;

  Result<void> enter();
  void leave() { ++remaining_depth_; }

  Result<void> parse_ident(std::string_view rest);
  Result<Number> parse_number();
  Result<std::string> parse_str();
  Result<std::uint32_t> parse_hex4();
  Error peek_invalid_type(const Expect& expected);
  Result<bool> has_next_element(bool& first);
  Result<bool> has_next_key(bool& first);
  Result<void> parse_object_colon();
  Result<void> end_seq();
  Result<void> end_map();
  Result<void> ignore_value();
  Result<nlohmann::json> parse_any();
  Result<void> visit_seq(SeqVisitor visit);
  Result<void> visit_map(MapVisitor visit);

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = kMaxDepth;
};

}  // namespace pavro::json
