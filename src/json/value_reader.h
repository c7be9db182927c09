// Reads records from an already parsed nlohmann::json value (command arguments). Such a
// value cannot hold a key twice, and its errors carry no position.
#pragma once

#include "json/reader.h"

namespace pavro::json {

class ValueReader final : public Reader {
 public:
  // `value` must outlive the reader.
  explicit ValueReader(const nlohmann::json& value) : cur_(&value) {}

  bool reads_text() const override { return false; }
  Result<bool> take_null() override;
  Result<bool> read_bool(const Expect& expected) override;
  Result<Number> read_number(const Expect& expected) override;
  Result<std::string> read_string(const Expect& expected) override;
  Result<nlohmann::json> read_any() override;
  Result<void> skip() override { return {}; }
  Result<void> read_seq(const Expect& expected, SeqVisitor visit) override;
  Result<void> read_map(const Expect& expected, MapVisitor visit) override;
  Result<void> read_record(const Expect& expected, SeqVisitor seq, MapVisitor map) override;
  Result<void> read_enum(FnRef<Result<std::size_t>(std::string_view)> identify,
                         FnRef<Result<void>(std::size_t, VariantAccess&)> body) override;
  Error locate(Error e) override { return e; }

 private:
  friend class ValueSeq;
  friend class ValueMap;
  friend class ValueVariantBody;

  static constexpr int kMaxDepth = 128;

  Result<void> enter();
  void leave() { ++remaining_depth_; }
  Result<void> visit_array(SeqVisitor visit);
  Result<void> visit_object(MapVisitor visit);

  const nlohmann::json* cur_;
  int remaining_depth_ = kMaxDepth;
};

// How a parsed value is named in messages ("null", "integer `5`", "map", ...).
std::string describe_found(const nlohmann::json& v);

}  // namespace pavro::json
