#include "platform/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/windows.h"

namespace platform {
namespace {

TEST(Number, ToI64IsPresentOnlyWithoutLoss) {
  struct Case {
    Number n;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {Number{std::int64_t{-7}}, -7},
      {Number{std::numeric_limits<std::int64_t>::max()}, std::numeric_limits<std::int64_t>::max()},
      {Number{2.0}, 2},
      {Number{-0.0}, 0},
      {Number{1.5}, std::nullopt},
      {Number{-1.9}, std::nullopt},
      {Number{std::nan("")}, std::nullopt},
      {Number{std::numeric_limits<double>::infinity()}, std::nullopt},
      {Number{-9223372036854775808.0}, std::numeric_limits<std::int64_t>::min()},
      {Number{9223372036854775808.0}, std::nullopt},   // 2^63 does not fit
      {Number{-9223372036854777856.0}, std::nullopt},  // next double below -2^63
  };
  for (const auto& c : cases) EXPECT_EQ(c.n.to_i64(), c.want) << c.n.to_f64();
}

TEST(Value, TypedViewsAnswerOnlyTheirOwnType) {
  const Value s("Finder"), b(true), n(3.5), a(Array{Value(1), Value("x")});
  EXPECT_EQ(s.type(), ValueType::string);
  ASSERT_NE(s.as_string(), nullptr);
  EXPECT_EQ(*s.as_string(), "Finder");
  EXPECT_EQ(s.as_number(), nullptr);
  EXPECT_FALSE(s.to_i64());  // a text is never a number
  EXPECT_EQ(b.as_string(), nullptr);
  ASSERT_NE(b.as_boolean(), nullptr);
  EXPECT_TRUE(*b.as_boolean());
  EXPECT_FALSE(b.to_i64());  // nor is a boolean
  EXPECT_FALSE(n.to_i64());
  EXPECT_DOUBLE_EQ(n.as_number()->to_f64(), 3.5);
  ASSERT_NE(a.as_array(), nullptr);
  EXPECT_EQ(a.as_array()->size(), 2u);
}

TEST(Dictionary, SetReplacesAndKeepsOrder) {
  Dictionary d{{"a", Value(1)}, {"b", Value(2)}};
  d.set("a", Value("one"));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries()[0].key, "a");
  EXPECT_EQ(*d.find("a")->as_string(), "one");
  EXPECT_EQ(d.find("c"), nullptr);
  EXPECT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  EXPECT_EQ(d.size(), 1u);
}

TEST(WindowEntry, HoldsTheKeysOfTheWindowList) {
  const Dictionary e =
      make_window_entry(7, 42, "Editor", "a.txt", Rect{-10, 20, 300.5, 200}, 0, true);
  EXPECT_EQ(e.find(window_keys::number)->to_i64(), 7);
  EXPECT_EQ(e.find(window_keys::owner_pid)->to_i64(), 42);
  EXPECT_EQ(*e.find(window_keys::owner_name)->as_string(), "Editor");
  EXPECT_EQ(*e.find(window_keys::name)->as_string(), "a.txt");
  EXPECT_EQ(e.find(window_keys::layer)->to_i64(), 0);
  EXPECT_TRUE(*e.find(window_keys::is_onscreen)->as_boolean());
  const Dictionary* b = e.find(window_keys::bounds)->as_dictionary();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->find(window_keys::x)->to_i64(), -10);
  EXPECT_FALSE(b->find(window_keys::width)->to_i64());  // fractional width is not whole
}

}  // namespace
}  // namespace platform
