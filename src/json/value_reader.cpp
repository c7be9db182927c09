#include "json/value_reader.h"

namespace pavro::json {

std::string describe_found(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return found::null();
    case T::boolean:
      return found::boolean(v.get<bool>());
    case T::number_integer:
      return found::integer(v.get<std::int64_t>());
    case T::number_unsigned:
      return found::integer(v.get<std::uint64_t>());
    case T::number_float:
      return found::floating(v.get<double>());
    case T::string:
      return found::string(v.get_ref<const std::string&>());
    case T::array:
      return found::sequence();
    case T::object:
      return found::map();
    case T::binary:
      return "byte array";
  }
  return found::null();
}

class ValueSeq final : public SeqAccess {
 public:
  ValueSeq(ValueReader& r, const nlohmann::json& array) : r_(r), array_(array) {}
  Result<bool> next() override {
    if (index_ >= array_.size()) return false;
    r_.cur_ = &array_[index_++];
    return true;
  }
  std::size_t consumed() const { return index_; }

 private:
  ValueReader& r_;
  const nlohmann::json& array_;
  std::size_t index_ = 0;
};

class ValueMap final : public MapAccess {
 public:
  ValueMap(ValueReader& r, const nlohmann::json& object)
      : r_(r), it_(object.begin()), end_(object.end()) {}
  Result<std::optional<std::string>> next_key() override {
    if (it_ == end_) return std::optional<std::string>{};
    pending_ = &it_.value();
    std::optional<std::string> key = it_.key();
    ++it_;
    return key;
  }
  Result<void> value() override {
    r_.cur_ = pending_;
    return {};
  }

 private:
  ValueReader& r_;
  nlohmann::json::const_iterator it_;
  nlohmann::json::const_iterator end_;
  const nlohmann::json* pending_ = nullptr;
};

// The body of a variant: present for {"Name": body}, absent for "Name".
class ValueVariantBody final : public VariantAccess {
 public:
  ValueVariantBody(ValueReader& r, const nlohmann::json* body) : r_(r), body_(body) {}

  Result<void> unit() override {
    if (!body_ || body_->is_null()) return {};
    return std::unexpected(invalid_type(describe_found(*body_), Expect("unit variant")));
  }
  Result<void> newtype() override {
    if (!body_)
      return std::unexpected(invalid_type(found::unit_variant(), Expect("newtype variant")));
    r_.cur_ = body_;
    return {};
  }
  Result<void> record(const Expect&, SeqVisitor, MapVisitor map) override {
    if (!body_)
      return std::unexpected(invalid_type(found::unit_variant(), Expect("struct variant")));
    if (!body_->is_object())
      return std::unexpected(invalid_type(describe_found(*body_), Expect("struct variant")));
    r_.cur_ = body_;
    return r_.visit_object(map);
  }

 private:
  ValueReader& r_;
  const nlohmann::json* body_;
};

Result<void> ValueReader::enter() {
  if (--remaining_depth_ == 0) return std::unexpected(custom("recursion limit exceeded"));
  return {};
}

Result<bool> ValueReader::take_null() { return cur_->is_null(); }

Result<bool> ValueReader::read_bool(const Expect& expected) {
  if (cur_->is_boolean()) return cur_->get<bool>();
  return std::unexpected(invalid_type(describe_found(*cur_), expected));
}

Result<Number> ValueReader::read_number(const Expect& expected) {
  Number n;
  if (cur_->is_number_unsigned()) {
    n.kind = Number::Kind::Unsigned;
    n.u = cur_->get<std::uint64_t>();
  } else if (cur_->is_number_integer()) {
    n.kind = Number::Kind::Signed;
    n.i = cur_->get<std::int64_t>();
  } else if (cur_->is_number_float()) {
    n.kind = Number::Kind::Float;
    n.f = cur_->get<double>();
  } else {
    return std::unexpected(invalid_type(describe_found(*cur_), expected));
  }
  return n;
}

Result<std::string> ValueReader::read_string(const Expect& expected) {
  if (cur_->is_string()) return cur_->get<std::string>();
  return std::unexpected(invalid_type(describe_found(*cur_), expected));
}

namespace {
bool within_depth(const nlohmann::json& v, int remaining) {
  if (!v.is_structured()) return true;
  if (remaining <= 1) return false;
  for (const auto& child : v) {
    if (!within_depth(child, remaining - 1)) return false;
  }
  return true;
}
}  // namespace

Result<nlohmann::json> ValueReader::read_any() {
  if (!within_depth(*cur_, remaining_depth_))
    return std::unexpected(custom("recursion limit exceeded"));
  return *cur_;
}

Result<void> ValueReader::visit_array(SeqVisitor visit) {
  if (auto d = enter(); !d) return d;
  const nlohmann::json& array = *cur_;
  ValueSeq seq(*this, array);
  Result<void> ret = visit(seq);
  leave();
  if (!ret) return ret;
  if (seq.consumed() < array.size())
    return std::unexpected(invalid_length(array.size(), Expect("fewer elements in array")));
  return {};
}

Result<void> ValueReader::visit_object(MapVisitor visit) {
  if (auto d = enter(); !d) return d;
  ValueMap map(*this, *cur_);
  Result<void> ret = visit(map);
  leave();
  return ret;
}

Result<void> ValueReader::read_seq(const Expect& expected, SeqVisitor visit) {
  if (cur_->is_array()) return visit_array(visit);
  return std::unexpected(invalid_type(describe_found(*cur_), expected));
}

Result<void> ValueReader::read_map(const Expect& expected, MapVisitor visit) {
  if (cur_->is_object()) return visit_object(visit);
  return std::unexpected(invalid_type(describe_found(*cur_), expected));
}

Result<void> ValueReader::read_record(const Expect& expected, SeqVisitor seq, MapVisitor map) {
  if (cur_->is_array()) return visit_array(seq);
  if (cur_->is_object()) return visit_object(map);
  return std::unexpected(invalid_type(describe_found(*cur_), expected));
}

Result<void> ValueReader::read_enum(FnRef<Result<std::size_t>(std::string_view)> identify,
                                    FnRef<Result<void>(std::size_t, VariantAccess&)> body) {
  if (cur_->is_string()) {
    auto index = identify(cur_->get_ref<const std::string&>());
    if (!index) return std::unexpected(std::move(index.error()));
    ValueVariantBody unit_form(*this, nullptr);
    return body(*index, unit_form);
  }
  if (cur_->is_object()) {
    if (cur_->size() != 1)
      return std::unexpected(invalid_value(found::map(), Expect("map with a single key")));
    auto it = cur_->begin();
    auto index = identify(it.key());
    if (!index) return std::unexpected(std::move(index.error()));
    if (auto d = enter(); !d) return d;
    ValueVariantBody map_form(*this, &it.value());
    Result<void> ret = body(*index, map_form);
    leave();
    return ret;
  }
  return std::unexpected(invalid_type(describe_found(*cur_), Expect("string or map")));
}

}  // namespace pavro::json
