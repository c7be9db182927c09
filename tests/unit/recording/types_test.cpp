// The recording records in JSON: strict reads (object and array forms), every member
// written in order with absent ones as null.
#include "recording/types.h"

#include <gtest/gtest.h>

#include <limits>

namespace recording {
namespace {

using pavro::json::from_text;
using pavro::json::to_text;

TEST(RecordedEvent, MinimalEventReadsAndWritesEveryMemberInOrder) {
  auto e = from_text<RecordedEvent>(R"({"eventType":"key.down","ts":"x","timeMs":1500})");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_FALSE(e->coords || e->button || e->key || e->code || e->text || e->modifiers || e->data);
  EXPECT_EQ(to_text(*e),
            R"({"eventType":"key.down","ts":"x","timeMs":1500,"coords":null,"button":null,)"
            R"("key":null,"code":null,"text":null,"modifiers":null,"data":null})");
}

TEST(RecordedEvent, StrictReadsOfEachMember) {
  const std::string head = R"({"eventType":"mouse.move","ts":"not a time",)";
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"("timeMs":1500})", true},
      {R"("timeMs":1500.0})", false},
      {R"("timeMs":-1})", false},
      {R"("timeMs":"1500"})", false},
      {R"("timeMs":1,"coords":{"screenX":10}})", true},
      {R"("timeMs":1,"coords":{"screenX":"10"}})", false},
      {R"("timeMs":1,"modifiers":{"alt":true}})", false},
      {R"("timeMs":1,"modifiers":{"alt":true,"ctrl":false,"shift":false,"meta":false}})", true},
      {R"("timeMs":1,"data":[1,2],"extra":5})", true},
      {R"("timeMs":1,"coords":[1,2,3]})", false},
      {R"("timeMs":1,"coords":[1,null,3,4]})", true},
  };
  for (const auto& c : cases) {
    auto e = from_text<RecordedEvent>(head + c.body);
    EXPECT_EQ(e.has_value(), c.ok) << c.body;
  }
  auto e = from_text<RecordedEvent>(head + R"("timeMs":1,"coords":{"screenX":10},"data":[1,2]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->coords, (RecordedCoords{std::nullopt, std::nullopt, 10.0, std::nullopt}));
  EXPECT_NE(to_text(*e).find(R"("data":[1,2])"), std::string::npos);
  EXPECT_EQ(to_text(*e).find("extra"), std::string::npos);
}

TEST(RecordedEvent, ArrayFormNeedsTheRequiredThree) {
  auto e = from_text<RecordedEvent>(R"(["key.up","t",7])");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->time_ms, 7u);
  EXPECT_FALSE(from_text<RecordedEvent>(R"(["key.up","t"])"));
  EXPECT_FALSE(
      from_text<RecordedEvent>(R"(["key.up","t",7,null,null,null,null,null,null,null,1])"));
}

TEST(RecordedEvent, NonFiniteCoordinatesAreWrittenAsNull) {
  RecordedEvent e{"mouse.move", "t", 1,
                  RecordedCoords{std::numeric_limits<double>::infinity(), 2.5, 3.0, -4.0}};
  EXPECT_NE(to_text(e).find(R"("coords":{"windowX":null,"windowY":2.5,"screenX":3)"),
            std::string::npos)
      << to_text(e);
}

TEST(RecordingReplayRequest, EventsAndBoundsOfItsMembers) {
  auto r = from_text<RecordingReplayRequest>(R"({"sessionId":"s"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->events.empty());
  EXPECT_FALSE(from_text<RecordingReplayRequest>(R"({"sessionId":"s","events":null})"));
  EXPECT_FALSE(from_text<RecordingReplayRequest>(R"({"events":[]})"));
  EXPECT_TRUE(from_text<RecordingReplayRequest>(R"({"sessionId":"s","targetPid":4294967295})"));
  EXPECT_FALSE(from_text<RecordingReplayRequest>(R"({"sessionId":"s","targetPid":4294967296})"));
  EXPECT_FALSE(from_text<RecordingReplayRequest>(R"({"sessionId":"s","targetPid":-1})"));
  EXPECT_FALSE(from_text<RecordingReplayRequest>(
      R"({"sessionId":"s","events":[{"eventType":"a","ts":"t","timeMs":1},{"ts":"t"}]})"));
  auto arr = from_text<RecordingReplayRequest>(R"(["s",null,"new"])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->window_label, "new");
  auto zero = from_text<RecordingReplayRequest>(R"({"sessionId":"s","replayCount":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->replay_count, 0u);
}

TEST(RecordingResult, WrittenWithEveryMemberInDeclaredOrder) {
  RecordingResult r{"s", 1000000, "completed", "user_stop", 0, 12, "t", {}, std::nullopt, 3, 4};
  EXPECT_EQ(to_text(r),
            R"({"sessionId":"s","runId":1000000,"status":"completed","stopReason":"user_stop",)"
            R"("eventsCount":0,"durationMs":12,"endedAt":"t","events":[],"errorCode":null,)"
            R"("hookKeyboardEvents":3,"hookMouseEvents":4})");
  EXPECT_EQ(to_text(ReplayStartAnswer{2000000}), R"({"replayRunId":2000000})");
}

TEST(RecordingTimestamps, UtcWithNumericOffsetAndThreeSixOrNineDigits) {
  const auto ts = now_rfc3339();
  EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
  const auto dot = ts.find('.');
  if (dot != std::string::npos) {
    const auto digits = ts.size() - 6 - dot - 1;
    EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << ts;
  }
}

}  // namespace
}  // namespace recording
