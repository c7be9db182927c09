#include <gtest/gtest.h>

#include "picker/pick_commands.h"

namespace {

using nlohmann::json;

TEST(PickTargetOnce, AlwaysUnsupportedOnceTheArgumentsRead) {
  for (const char* args : {R"({})", R"({"windowAnchored": true, "captureSnapshot": true})",
                           R"({"windowAnchored": null})",
                           R"({"captureSnapshot": false, "other": "x"})", R"([1, 2])"}) {
    SCOPED_TRACE(args);
    auto r = picker::pick_target_once_command(json::parse(args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "target picking is only supported on Windows for now");
  }
}

TEST(PickTargetOnce, ArgumentOfAnotherTypeIsNamed) {
  struct Case {
    const char* args;
    const char* key;
  };
  for (const Case& c :
       {Case{R"({"windowAnchored": "yes"})", "windowAnchored"},
        Case{R"({"windowAnchored": 1, "captureSnapshot": "x"})", "windowAnchored"},
        Case{R"({"windowAnchored": false, "captureSnapshot": {}})", "captureSnapshot"},
        Case{R"({"captureSnapshot": [true]})", "captureSnapshot"}}) {
    SCOPED_TRACE(c.args);
    auto r = picker::pick_target_once_command(json::parse(c.args));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(std::string("invalid args `") + c.key +
                                      "` for command `pick_target_once`: invalid type: "))
        << r.error();
  }
}

TEST(CancelPickTarget, AnswersNullAnyNumberOfTimes) {
  (void)picker::pick_target_once_command(json::object());
  for (int i = 0; i < 3; ++i) {
    auto r = picker::cancel_pick_target_command(json::parse(R"({"anything": 1})"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_TRUE(picker::cancel_pick_target().is_null());
}

}  // namespace
