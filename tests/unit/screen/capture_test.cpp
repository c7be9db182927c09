#include <cstring>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/utf8.h"
#include "platform/sim/sim_platform.h"
#include "screen/capture.h"
#include "support/temp_dir.h"

#include "support/png_mat.h"

namespace {

namespace fs = std::filesystem;
using pavro::config::CaptureRect;
using pavro::config::WindowGuardSpec;
using platform::Image;
using platform::Permission;
using platform::sim::bgra;
using platform::sim::Call;
using platform::sim::Color;
using platform::sim::SimDisplay;
using platform::sim::SimPlatform;
using platform::sim::SimWindow;

constexpr Color kDesktop = bgra(32, 64, 96);
constexpr Color kWindow = bgra(10, 200, 30);

// A private temporary directory as TMPDIR, and no runtime folder, for the duration of a
// test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmpdir.emplace("pavro-capture-test");
    tmp = tmpdir->path();
    ASSERT_FALSE(tmp.empty());
  }
  void TearDown() override { tmpdir.reset(); }

  // The per-user folder in the temporary directory, and the capture folder inside it.
  fs::path app() const { return tmp / ("pavro-" + std::to_string(::geteuid())); }
  fs::path captures() const { return app() / "captures"; }

  std::optional<testsupport::TmpdirScope> tmpdir;
  fs::path tmp;
};

class CaptureTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    sim.set_desktop_color(kDesktop);
    sim.set_displays({SimDisplay{.id = 1, .bounds = {0, 0, 1440, 900}}}, 1);
    sim.add_window(SimWindow{.number = 1234,
                             .pid = 567,
                             .owner = "Editor",
                             .title = "doc",
                             .frame = {100, 200, 800, 600},
                             .color = kWindow});
  }

  static WindowGuardSpec window_spec() {
    WindowGuardSpec s;
    s.hwnd = 1234;
    s.pid = 567;
    s.exe = "Editor";
    return s;
  }

  // The PNG as B, G, R, A pixels; fails the test when it is not a 4-channel image.
  static cv::Mat read_png(const std::string& path) {
    cv::Mat m = pavro_test::read_png(path);
    EXPECT_FALSE(m.empty()) << path;
    EXPECT_EQ(m.channels(), 4);
    return m;
  }

  static Color pixel(const cv::Mat& m, int x, int y) {
    const auto& v = m.at<cv::Vec4b>(y, x);
    return Color{v[0], v[1], v[2], v[3]};
  }

  SimPlatform sim;
};

TEST_F(CaptureTest, WithoutScreenRecordingNothingIsCreated) {
  sim.set_permission(Permission::screen_recording, false);
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CAPTURE_PERMISSION_DENIED");
  EXPECT_FALSE(fs::exists(app()));
  EXPECT_EQ(sim.call_count(Call::capture), 0u);
}

TEST_F(CaptureTest, SpecWithoutWindowCapturesTheMainDisplay) {
  auto r = screen::capture_window(sim, WindowGuardSpec{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->region, (CaptureRect{0, 0, 1440, 900}));
  EXPECT_EQ(r->window_rect, (CaptureRect{0, 0, 1440, 900}));
  EXPECT_EQ(r->width, 1440);
  EXPECT_EQ(r->height, 900);
  EXPECT_EQ(r->quality_hint, "normal");
  const fs::path file = r->image_ref;
  EXPECT_EQ(file.parent_path(), captures());
  EXPECT_EQ(file.filename().string(),
            file.filename().string().substr(0, file.filename().string().find('_')) +
                "_a59d2ca9ed21b60b.png");

  const cv::Mat png = read_png(r->image_ref);
  EXPECT_EQ(png.cols, 1440);
  EXPECT_EQ(png.rows, 900);
  EXPECT_EQ(pixel(png, 5, 5), kDesktop);
  EXPECT_EQ(pixel(png, 150, 250), kWindow);
}

TEST_F(CaptureTest, RegionIsRelativeToTheWindowAndNamesTheFile) {
  auto r = screen::capture_window(sim, window_spec(), CaptureRect{10, 20, 30, 40});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->region, (CaptureRect{110, 220, 30, 40}));
  EXPECT_EQ(r->window_rect, (CaptureRect{100, 200, 800, 600}));
  EXPECT_EQ(r->width, 30);
  EXPECT_EQ(r->height, 40);
  EXPECT_TRUE(r->image_ref.ends_with("_7644eb5c22cf478f.png")) << r->image_ref;
  const cv::Mat png = read_png(r->image_ref);
  EXPECT_EQ(png.cols, 30);
  EXPECT_EQ(png.rows, 40);
  EXPECT_EQ(pixel(png, 0, 0), kWindow);
}

// The pixels kept in memory are the file's pixels, and only while the file is the one written.
TEST_F(CaptureTest, KeptPixelsAreTheFilesAndOnlyWhileItIsUnchanged) {
  auto r = screen::capture_window(sim, window_spec(), CaptureRect{10, 20, 30, 40});
  ASSERT_TRUE(r) << r.error();
  const auto kept = screen::captured_pixels(r->image_ref);
  ASSERT_NE(kept, nullptr);
  const cv::Mat png = read_png(r->image_ref);
  ASSERT_EQ(png.type(), CV_8UC4);
  ASSERT_EQ(static_cast<int>(kept->width), png.cols);
  ASSERT_EQ(static_cast<int>(kept->height), png.rows);
  for (int y = 0; y < png.rows; ++y) {
    ASSERT_EQ(0, std::memcmp(kept->data.data() + y * kept->bytes_per_row, png.ptr(y),
                             static_cast<std::size_t>(png.cols) * 4))
        << y;
  }
  // Replaced by another file under the same name: the kept pixels are no longer answered.
  const fs::path other = fs::path(r->image_ref).parent_path() / "other.png";
  ASSERT_TRUE(pavro_test::write_png(other, png(cv::Rect(0, 0, 10, 10)).clone()));
  fs::rename(other, r->image_ref);
  EXPECT_EQ(screen::captured_pixels(r->image_ref), nullptr);
  EXPECT_EQ(screen::captured_pixels(tmp / "missing.png"), nullptr);
}

TEST_F(CaptureTest, RegionChecks) {
  struct Case {
    CaptureRect region;
    bool accepted;
  };
  const Case cases[] = {
      {{0, 0, 800, 600}, true},
      {{790, 590, 10, 10}, true},  // ends exactly on the right and
                                   // bottom edges
      {{1, 0, 800, 600}, false},
      {{0, 1, 800, 600}, false},
      {{-1, 0, 10, 10}, false},
      {{0, -1, 10, 10}, false},
      {{0, 0, 0, 10}, false},
      {{0, 0, 10, 0}, false},
      {{0, 0, 801, 1}, false},
      {{2147483647, 0, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.region.x << "," << c.region.y << "," << c.region.w << "," << c.region.h);
    auto r = screen::capture_window(sim, window_spec(), c.region);
    EXPECT_EQ(r.has_value(), c.accepted);
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error(), "REGION_OOB");
    }
  }
}

TEST_F(CaptureTest, UnknownWindowUsesTheMainDisplayBounds) {
  WindowGuardSpec gone;
  gone.hwnd = 999;
  auto r = screen::capture_window(sim, gone);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->window_rect, (CaptureRect{0, 0, 1440, 900}));
  EXPECT_EQ(r->region, (CaptureRect{0, 0, 1440, 900}));
}

TEST_F(CaptureTest, WindowListFailurePassesThrough) {
  sim.fail_call(Call::window_list);
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WINDOW_RECT_UNAVAILABLE");
}

TEST_F(CaptureTest, MalformedImagesAreInternalErrorsAndEmptyPixelsArePermissionDenied) {
  auto image = [](std::size_t w, std::size_t h, std::size_t stride, std::size_t bytes) {
    Image i;
    i.width = w;
    i.height = h;
    i.bytes_per_row = stride;
    i.data.assign(bytes, 0xFF);
    return i;
  };
  struct Case {
    const char* what;
    std::optional<Image> image;  // nothing: the system gives no image
    const char* error;
  };
  const Case cases[] = {
      {"no image", std::nullopt, "CAPTURE_INTERNAL_ERROR"},
      {"zero width", image(0, 4, 16, 64), "CAPTURE_INTERNAL_ERROR"},
      {"zero height", image(4, 0, 16, 0), "CAPTURE_INTERNAL_ERROR"},
      {"short rows", image(4, 4, 15, 64), "CAPTURE_INTERNAL_ERROR"},
      {"no pixels", image(4, 4, 16, 0), "CAPTURE_PERMISSION_DENIED"},
      {"short data", image(4, 4, 16, 63), "CAPTURE_INTERNAL_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.image)
      sim.script_capture(*c.image);
    else
      sim.fail_call(Call::capture);
    auto r = screen::capture_window(sim, window_spec());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(CaptureTest, RowPaddingIsDroppedAndPixelSizeIsKept) {
  // 3 x 2 pixels with 4 bytes of padding per row, for a 800 x 600 point window.
  Image i;
  i.width = 3;
  i.height = 2;
  i.bytes_per_row = 16;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t v = static_cast<std::uint8_t>(10 * (y * 3 + x));
      i.data.insert(i.data.end(),
                    {v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2), 255});
    }
    i.data.insert(i.data.end(), {0xEE, 0xEE, 0xEE, 0xEE});
  }
  sim.script_capture(i);
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 800);
  EXPECT_EQ(r->height, 600);
  const cv::Mat png = read_png(r->image_ref);
  ASSERT_EQ(png.cols, 3);
  ASSERT_EQ(png.rows, 2);
  // The reader hands the file's R, G, B, A back as B, G, R, A: the same bytes as captured.
  EXPECT_EQ(pixel(png, 2, 1), (Color{50, 51, 52, 255}));
  EXPECT_EQ(pixel(png, 0, 0), (Color{0, 1, 2, 255}));
}

TEST_F(CaptureTest, HiDpiCaptureKeepsPixelsWhileSizesStayInPoints) {
  sim.set_displays({SimDisplay{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 2.0}}, 1);
  auto r = screen::capture_window(sim, window_spec(), CaptureRect{0, 0, 100, 50});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 100);
  EXPECT_EQ(r->height, 50);
  const cv::Mat png = read_png(r->image_ref);
  EXPECT_EQ(png.cols, 200);
  EXPECT_EQ(png.rows, 100);
}

TEST_F(CaptureTest, WindowOnASecondDisplayIsCapturedFromThatDisplay) {
  sim.set_displays({SimDisplay{.id = 1, .bounds = {0, 0, 1440, 900}},
                    SimDisplay{.id = 2, .bounds = {1440, 0, 1920, 1080}}},
                   1);
  sim.update_window(1234, [](SimWindow& w) { w.frame = {2000, 100, 200, 100}; });
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_TRUE(r) << r.error();
  const cv::Mat png = read_png(r->image_ref);
  EXPECT_EQ(png.cols, 200);
  EXPECT_EQ(pixel(png, 100, 50), kWindow);
}

// A capture answers the rectangle its pixels show: the window cut to the displays that show
// it, across displays of one scale; the file name's hash is of that same rectangle.
TEST_F(CaptureTest, RegionImageAndNameDescribeWhatTheDisplaysShow) {
  constexpr Color kBlack = bgra(0, 0, 0);
  const SimDisplay left{.id = 1, .bounds = {0, 0, 1440, 900}};
  const SimDisplay right{.id = 2, .bounds = {1440, 0, 1920, 1080}};
  SimDisplay right_hidpi = right;
  right_hidpi.scale = 2.0;
  struct Probe {
    int x, y;  // image pixel
    Color color;
  };
  struct Case {
    const char* what;
    std::vector<SimDisplay> displays;
    platform::Rect frame;
    CaptureRect region;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"across two displays",
       {left, right},
       {1240, 100, 400, 300},
       {1240, 100, 400, 300},
       {{100, 150, kWindow}, {300, 150, kWindow}}},
      {"over the right and bottom edges",
       {left},
       {1300, 800, 400, 300},
       {1300, 800, 140, 100},
       {{0, 0, kWindow}, {139, 99, kWindow}}},
      {"over the left and top edges",
       {left},
       {-50, -20, 200, 100},
       {0, 0, 150, 80},
       {{0, 0, kWindow}, {149, 79, kWindow}}},
      // Below the left display's bottom only the right one shows the window; what lies
      // between is black.
      {"across displays of two heights",
       {left, right},
       {1300, 850, 400, 200},
       {1300, 850, 400, 200},
       {{10, 10, kWindow}, {10, 150, kBlack}, {300, 150, kWindow}}},
      // Pixels of two scales do not fit one image: the part on the display that shows most.
      {"across displays of two scales",
       {left, right_hidpi},
       {1140, 100, 400, 300},
       {1140, 100, 300, 300},
       {{299, 299, kWindow}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sim.set_displays(k.displays, 1);
    sim.update_window(1234, [&](SimWindow& w) { w.frame = k.frame; });
    auto r = screen::capture_window(sim, window_spec());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->region, k.region);
    EXPECT_EQ(r->width, k.region.w);
    EXPECT_EQ(r->height, k.region.h);
    EXPECT_EQ(r->window_rect,
              (CaptureRect{static_cast<int>(k.frame.x), static_cast<int>(k.frame.y),
                           static_cast<int>(k.frame.width), static_cast<int>(k.frame.height)}));
    char hash[17];
    std::snprintf(hash, sizeof hash, "%llx",
                  static_cast<unsigned long long>(screen::capture_hash(window_spec(), k.region)));
    EXPECT_TRUE(
        fs::path(r->image_ref).filename().string().ends_with("_" + std::string(hash) + ".png"))
        << r->image_ref;
    const cv::Mat png = read_png(r->image_ref);
    EXPECT_EQ(png.cols, k.region.w);
    EXPECT_EQ(png.rows, k.region.h);
    for (const Probe& probe : k.probes)
      EXPECT_EQ(pixel(png, probe.x, probe.y), probe.color) << probe.x << "," << probe.y;
  }

  // No display shows any of it.
  sim.set_displays({left}, 1);
  sim.update_window(1234, [](SimWindow& w) { w.frame = {5000, 100, 200, 100}; });
  auto off = screen::capture_window(sim, window_spec());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "REGION_OOB");
}

TEST_F(CaptureTest, FolderAndFilesArePrivate) {
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat((app()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(captures().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(r->image_ref.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the finished PNG is left in the folder.
  ASSERT_TRUE(screen::capture_window(sim, window_spec(), CaptureRect{0, 0, 5, 5}));
  for (const auto& e : fs::directory_iterator(captures()))
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
}

TEST_F(CaptureTest, OwnFolderThatOthersCouldEnterIsNarrowed) {
  fs::create_directories(captures());
  fs::permissions(app(), fs::perms::all);
  fs::permissions(captures(), fs::perms::all);
  ASSERT_TRUE(screen::capture_window(sim, window_spec()));
  EXPECT_EQ(fs::status(app()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(captures()).permissions(), fs::perms::owner_all);
}

TEST_F(CaptureTest, SymbolicLinksInTheFolderPathAreRefused) {
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directories(elsewhere / "captures");
  for (const fs::path& link : {app(), captures()}) {
    SCOPED_TRACE(link.string());
    std::error_code ec;
    fs::remove_all(app(), ec);
    if (link == captures()) fs::create_directory(app());
    fs::create_directory_symlink(link == captures() ? elsewhere / "captures" : elsewhere, link);
    auto r = screen::capture_window(sim, window_spec());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CAPTURE_WRITE_FAILED");
    EXPECT_TRUE(fs::is_empty(elsewhere / "captures"));
  }
}

TEST_F(CaptureTest, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directory(app());
  ASSERT_EQ(::chown((app()).c_str(), 65534, 65534), 0);
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CAPTURE_WRITE_FAILED");
  EXPECT_FALSE(fs::exists(captures()));
}

TEST_F(CaptureTest, UnusableTemporaryDirectoryIsAWriteFailure) {
  const fs::path file = tmp / "plain-file";
  std::ofstream(file) << "x";
  for (const fs::path& dir : {file, tmp / "missing"}) {
    ::setenv("TMPDIR", dir.c_str(), 1);
    auto r = screen::capture_window(sim, window_spec());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CAPTURE_WRITE_FAILED");
  }
  // A "pavro-<uid>" that is a file, not a folder.
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::ofstream(app()) << "x";
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CAPTURE_WRITE_FAILED");
}

// Each user has a folder of their own: the session's runtime folder when it has one,
// otherwise a per-user folder in the temporary directory (never one shared "pavro" that the
// first user would own and everybody else would be refused).
TEST_F(CaptureTest, TheFolderIsPerUser) {
  EXPECT_EQ(screen::capture_folder(), captures());
  auto r = screen::capture_window(sim, window_spec());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::path(r->image_ref).parent_path(), captures());

  const fs::path runtime = tmp / "runtime";
  fs::create_directory(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(screen::capture_folder(), runtime / "pavro" / "captures");
  r = screen::capture_window(sim, window_spec());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::path(r->image_ref).parent_path(), runtime / "pavro" / "captures");

  // A runtime folder that is relative or missing is not used.
  for (const char* unusable : {"relative/run", "/nonexistent/pavro-runtime"}) {
    ::setenv("XDG_RUNTIME_DIR", unusable, 1);
    EXPECT_EQ(screen::capture_folder(), captures()) << unusable;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Every capture clears out old ones, whoever made them: beyond the newest kCaptureKeep, and
// any older than kCaptureMaxAge. Files that are not captures are left alone.
TEST_F(CaptureTest, OldCapturesAreRemoved) {
  fs::create_directories(captures());
  const auto now = fs::file_time_type::clock::now();
  const auto plant = [&](const std::string& name, fs::file_time_type::duration age) {
    std::ofstream(captures() / name) << "x";
    fs::last_write_time(captures() / name, now - age);
  };
  for (int i = 60; i < 80; ++i)
    plant(std::to_string(1000 + i) + "_abc.png", std::chrono::seconds(100 - i));
  plant("1_ab12.png", std::chrono::hours(2));            // too old, though among the newest 64
  plant(".1_ab12.png.77-1.tmp", std::chrono::hours(2));  // a failed write's leftover
  plant("notes.txt", std::chrono::hours(2));
  plant("shot.png", std::chrono::hours(2));

  auto r = screen::capture_window(sim, window_spec());
  ASSERT_TRUE(r) << r.error();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(captures())) left.insert(e.path().filename());
  EXPECT_TRUE(left.contains(fs::path(r->image_ref).filename()));
  EXPECT_TRUE(left.contains("1079_abc.png"));
  EXPECT_TRUE(left.contains("notes.txt"));
  EXPECT_TRUE(left.contains("shot.png"));
  EXPECT_FALSE(left.contains("1_ab12.png"));
  EXPECT_FALSE(left.contains(".1_ab12.png.77-1.tmp"));
  EXPECT_EQ(left.size(), 23U);  // 20 planted captures, the new one, two other files

  // Beyond the count: only the newest kCaptureKeep captures stay.
  for (int i = 0; i < 100; ++i)
    plant(std::to_string(5000 + i) + "_abc.png", std::chrono::seconds(200 - i));
  ASSERT_TRUE(screen::capture_window(sim, window_spec(), CaptureRect{0, 0, 5, 5}));
  std::size_t captures_left = 0;
  for (const auto& e : fs::directory_iterator(captures()))
    captures_left += e.path().extension() == ".png" && e.path().filename() != "shot.png";
  EXPECT_EQ(captures_left, screen::kCaptureKeep);
  EXPECT_TRUE(fs::exists(captures() / "1079_abc.png"));  // newer than every 5000 one
  EXPECT_FALSE(fs::exists(captures() / "5000_abc.png"));
}

TEST(WindowRectForWindow, ReadsTheFirstEntryOfPositiveSize) {
  SimPlatform sim;
  sim.set_displays({SimDisplay{.id = 1, .bounds = {0, 0, 1440, 900}}}, 1);
  using platform::Dictionary;
  using platform::Value;
  auto raw = [&](Dictionary bounds) {
    sim.clear_raw_entries();
    sim.add_raw_entry(Value("skipped: not a dictionary"));
    sim.add_raw_entry(
        Dictionary{{"kCGWindowNumber", Value(77)}, {"kCGWindowBounds", Value(std::move(bounds))}});
    return screen::window_rect_for_window(sim, std::optional<std::uint64_t>(77));
  };
  const CaptureRect display{0, 0, 1440, 900};
  EXPECT_EQ(raw({{"X", 5}, {"Y", 6}, {"Width", 7}, {"Height", 8}}), (CaptureRect{5, 6, 7, 8}));
  // Missing or fractional X, Y count as 0; values are taken as their low 32 bits.
  EXPECT_EQ(raw({{"X", 5.5}, {"Width", 7}, {"Height", 8}}), (CaptureRect{0, 0, 7, 8}));
  EXPECT_EQ(raw({{"X", std::int64_t{0x100000005}}, {"Y", -3}, {"Width", 7}, {"Height", 8}}),
            (CaptureRect{5, -3, 7, 8}));
  // No qualifying entry: the main display.
  EXPECT_EQ(raw({{"X", 5}, {"Y", 6}, {"Width", 7}, {"Height", 8.5}}), display);
  EXPECT_EQ(raw({{"X", 5}, {"Y", 6}, {"Height", 8}}), display);
  EXPECT_EQ(raw({{"X", 5}, {"Y", 6}, {"Width", 7}, {"Height", 0}}), display);
  EXPECT_EQ(raw({{"Width", std::int64_t{0x80000000}}, {"Height", 8}}), display);
  // No window number (or 0 in its low 32 bits): the main display, without asking the list.
  sim.fail_always(Call::window_list);
  EXPECT_EQ(screen::window_rect_for_window(sim, std::nullopt), display);
  EXPECT_EQ(
      screen::window_rect_for_window(sim, std::optional<std::uint64_t>(std::uint64_t{1} << 32)),
      display);
  EXPECT_EQ(screen::window_rect_for_window(sim, std::optional<std::uint64_t>(77)).error(),
            "WINDOW_RECT_UNAVAILABLE");
}

TEST(CaptureNames, HashAndFileName) {
  WindowGuardSpec none;
  EXPECT_EQ(screen::capture_hash(none, {0, 0, 1440, 900}), 0xa59d2ca9ed21b60bULL);
  WindowGuardSpec both;
  both.hwnd = 1234;
  both.pid = 567;
  EXPECT_EQ(screen::capture_hash(both, {110, 220, 30, 40}), 0x7644eb5c22cf478fULL);
  EXPECT_EQ(screen::capture_file_name(1700000000123, both, {110, 220, 30, 40}),
            "1700000000123_7644eb5c22cf478f.png");
  // Different milliseconds differ only in the first part.
  EXPECT_EQ(screen::capture_file_name(0, both, {110, 220, 30, 40}), "0_7644eb5c22cf478f.png");
  // A hash below 2^60 has no leading zeros.
  for (std::int32_t x = 0;; ++x) {
    const std::uint64_t h = screen::capture_hash(none, {x, 0, 1, 1});
    if (h >= (std::uint64_t{1} << 60)) continue;
    const std::string name = screen::capture_file_name(1, none, {x, 0, 1, 1});
    const std::string hex = name.substr(2, name.size() - 6);
    EXPECT_LT(hex.size(), 16u);
    EXPECT_NE(hex.front(), '0');
    EXPECT_EQ(std::stoull(hex, nullptr, 16), h);
    break;
  }
}

TEST(CaptureNames, LossyUtf8) {
  EXPECT_EQ(base::lossy_utf8("/tmp/é/ü.png"), "/tmp/é/ü.png");
  EXPECT_EQ(base::lossy_utf8("a\xFF"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(base::lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated: one replacement
  EXPECT_EQ(base::lossy_utf8("\xE2\x82"
                             "A"),
            "\xEF\xBF\xBD"
            "A");  // the next byte is kept
  EXPECT_EQ(base::lossy_utf8("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(base::lossy_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
