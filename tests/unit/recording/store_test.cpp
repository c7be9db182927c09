// The kept recordings on disk: what the page and the recorder write, what survives a restart,
// records left by a recording that never stopped, and writes the disk refuses.
#include "recording/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace recording {
namespace {

RecordedEvent event(std::string type, std::uint64_t time_ms) {
  RecordedEvent e;
  e.event_type = std::move(type);
  e.ts = "2026-12-18T10:00:00Z";
  e.time_ms = time_ms;
  return e;
}

RecordingResult result_of(std::string id, std::vector<RecordedEvent> events) {
  RecordingResult r;
  r.session_id = std::move(id);
  r.run_id = 1000000;
  r.status = "completed";
  r.stop_reason = "app_exit";
  r.events_count = events.size();
  r.duration_ms = 900;
  r.ended_at = "2026-12-18T10:00:01Z";
  r.events = std::move(events);
  r.hook_keyboard_events = 2;
  r.hook_mouse_events = 5;
  return r;
}

RecordingSession session_of(std::string id) {
  RecordingSession s;
  s.session_id = std::move(id);
  s.run_id = 1000000;
  s.status = "recording";
  s.started_at = "2026-12-18T10:00:00Z";
  return s;
}

Json page_record(std::string id, int order, std::string status, std::size_t events) {
  Json list = Json::array();
  for (std::size_t i = 0; i < events; ++i)
    list.push_back({{"eventType", "key.down"}, {"ts", "t"}, {"timeMs", i}});
  return {{"sessionId", id},
          {"status", status},
          {"order", order},
          {"events", list},
          {"startedAt", "2026-12-18T09:00:00Z"}};
}

Json read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  return Json::parse(in, nullptr, false);
}

class Store : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  std::filesystem::path file = tmp.path() / "recordings.json";
};

TEST_F(Store, ARecordingThePageNeverStoredIsKeptWholeAndNumberedAfterTheOthers) {
  RecordingStore store(file);
  EXPECT_FALSE(store.open());
  EXPECT_TRUE(store.snapshot()["sessions"].is_null());  // never written: the page migrates

  ASSERT_TRUE(store.save({{"a", page_record("a", 3, "completed", 2)}}, Json(4)));
  std::vector<RecordedEvent> events = {event("mouse.down", 10), event("mouse.move", 20),
                                       event("mouse.move", 30), event("mouse.click", 40),
                                       event("key.down", 50)};
  ASSERT_TRUE(store.keep_result(session_of("b"), result_of("b", events)));

  // What a restart reads.
  RecordingStore again(file);
  EXPECT_FALSE(again.open());
  const Json snap = again.snapshot();
  EXPECT_TRUE(snap["saved"]);
  EXPECT_EQ(snap["orderSeq"], 5);
  const Json& b = snap["sessions"]["b"];
  EXPECT_EQ(b["order"], 4);
  EXPECT_EQ(b["status"], "completed");
  EXPECT_EQ(b["stopReason"], "app_exit");
  EXPECT_EQ(b["eventsCount"], 5);
  ASSERT_EQ(b["events"].size(), 5u);
  EXPECT_EQ(b["events"][1]["eventType"], "mouse.move");
  EXPECT_EQ(b["startedAt"], "2026-12-18T10:00:00Z");
  EXPECT_EQ(snap["sessions"]["a"]["events"].size(), 2u);
}

TEST_F(Store, TheRecordersEventsWinOverThePagesPartialCopyOfTheSameRecording) {
  RecordingStore store(file);
  (void)store.open();
  // The page stored the start, with its order number.
  ASSERT_TRUE(store.save({{"s", page_record("s", 1, "recording", 0)}}, Json(2)));
  std::vector<RecordedEvent> events = {event("mouse.down", 1), event("mouse.move", 2),
                                       event("mouse.click", 3)};
  ASSERT_TRUE(store.keep_result(session_of("s"), result_of("s", events)));
  EXPECT_EQ(store.snapshot()["sessions"]["s"]["order"], 1);

  // The page then saves what it learnt from the result's trace event: no motion, and a
  // status it may not have caught up with.
  Json partial = page_record("s", 1, "recording", 2);
  partial["label"] = "the page's own member";
  ASSERT_TRUE(store.save({{"s", partial}}, Json(2)));
  const Json s = read_file(file)["sessions"]["s"];
  EXPECT_EQ(s["events"].size(), 3u);
  EXPECT_EQ(s["eventsCount"], 3);
  EXPECT_EQ(s["status"], "completed");
  EXPECT_EQ(s["label"], "the page's own member");

  // A sealed recording that ended empty does not come back from a stale page copy; one the
  // page deleted stays deleted.
  ASSERT_TRUE(store.keep_result(session_of("e"), result_of("e", {})));
  ASSERT_TRUE(store.save({{"e", page_record("e", 2, "recording", 0)}}, Json(3)));
  EXPECT_FALSE(read_file(file)["sessions"].contains("e"));
  EXPECT_FALSE(read_file(file)["sessions"].contains("s"));
}

TEST(SettleInterrupted, RecordsLeftRecordingAreMarkedOrRemoved) {
  Json sessions = {{"ghost", page_record("ghost", 1, "recording", 0)},
                   {"cut", page_record("cut", 2, "recording", 3)},
                   {"done", page_record("done", 3, "completed", 1)},
                   {"live", page_record("live", 4, "recording", 0)}};
  EXPECT_EQ(settle_interrupted(sessions, "live"), 2u);
  EXPECT_FALSE(sessions.contains("ghost"));
  EXPECT_EQ(sessions["cut"]["status"], "interrupted");
  EXPECT_EQ(sessions["cut"]["stopReason"], "interrupted");
  EXPECT_EQ(sessions["cut"]["eventsCount"], 3);
  EXPECT_EQ(sessions["done"]["status"], "completed");
  EXPECT_EQ(sessions["live"]["status"], "recording");
}

TEST_F(Store, OpeningSettlesWhatAKilledRecordingLeftAndMovesAnUnreadableFileAside) {
  {
    std::ofstream out(file);
    out << Json({{"sessions",
                  {{"ghost", page_record("ghost", 1, "recording", 0)},
                   {"cut", page_record("cut", 2, "recording", 1)}}},
                 {"orderSeq", 3}})
               .dump();
  }
  RecordingStore store(file);
  EXPECT_FALSE(store.open());
  const Json on_disk = read_file(file)["sessions"];
  EXPECT_FALSE(on_disk.contains("ghost"));
  EXPECT_EQ(on_disk["cut"]["status"], "interrupted");

  { std::ofstream(file) << "{\"sessions\": [trunc"; }
  RecordingStore damaged(file);
  auto said = damaged.open();
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("moved aside"), std::string::npos) << *said;
  EXPECT_FALSE(std::filesystem::exists(file));
  std::size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
    aside += entry.path().filename().string().starts_with("recordings.json.unreadable-");
  EXPECT_EQ(aside, 1u);
}

TEST_F(Store, AWriteTheDiskRefusesIsSaidAndTriedAgainUntilItIsOnDisk) {
  // A folder that is not there yet: the write fails, the collection is held unsaved.
  const auto missing = tmp.path() / "later" / "recordings.json";
  RecordingStore store(missing);
  (void)store.open();
  auto failed = store.keep_result(session_of("s"), result_of("s", {event("key.down", 1)}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "RECORDINGS_SAVE_FAILED");
  EXPECT_FALSE(store.saved());
  EXPECT_FALSE(store.snapshot()["saved"]);
  EXPECT_EQ(store.snapshot()["sessions"]["s"]["events"].size(), 1u);  // kept in memory
  std::filesystem::create_directory(missing.parent_path());
  ASSERT_TRUE(store.flush());
  EXPECT_TRUE(store.saved());
  EXPECT_EQ(read_file(missing)["sessions"]["s"]["events"].size(), 1u);

  // A file larger than the process may write is a full disk to the user.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  auto full = store.save({{"big", page_record("big", 1, "completed", 50)}}, Json(2));
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "RECORDINGS_DISK_FULL");
  EXPECT_EQ(read_file(missing)["sessions"].size(), 1u);  // the old file stands whole
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(read_file(missing)["sessions"]["big"]["events"].size(), 50u);
}

}  // namespace
}  // namespace recording
