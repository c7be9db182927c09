// The target window program found, guarded and captured on a real X server, and the matcher
// finding a piece of the capture again at other scales.
#include "x11/platform/x11_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "perception/ocv_match.h"
#include "picker/window_lookup.h"
#include "screen/activation.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "window_guard/window_guard.h"

#include "support/png_mat.h"

namespace x11test {
namespace {

namespace fs = std::filesystem;
using pavro::config::CaptureRect;
using pavro::config::WindowGuardSpec;

class Subsystem2Test : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    tmpdir_.emplace("pavro-s2-x11");
    tmp_ = tmpdir_->path();
    ASSERT_FALSE(tmp_.empty());
  }

  void TearDown() override {
    tmpdir_.reset();
    X11Test::TearDown();
  }

  // The target's frame, once its pattern is on the screen.
  platform::Rect painted_frame(const Target& t) {
    platform::Rect b{};
    EXPECT_TRUE(eventually([&] {
      auto e = entry_of(t.window());
      if (!e) return false;
      b = bounds_of(*e);
      platform::Image img;
      if (!plat().capture().capture_rect(display_of(b), b, img) || img.data.empty()) return false;
      const auto* px = img.pixel(img.width / 4, img.height / 4);
      return px[2] == 255 && px[1] == 0 && px[0] == 0;  // red quadrant
    })) << "the target's pattern never showed";
    return b;
  }

  platform::DisplayId display_of(const platform::Rect& r) {
    auto ids = plat().displays().active_displays();
    for (auto id : ids.value_or(std::vector<platform::DisplayId>{})) {
      const auto d = plat().displays().display_bounds(id);
      if (r.x >= d.x && r.x < d.x + d.width) return id;
    }
    return plat().displays().main_display();
  }

  static std::array<int, 3> rgb(const cv::Mat& bgra, int x, int y) {
    const auto& v = bgra.at<cv::Vec4b>(y, x);
    return {v[2], v[1], v[0]};
  }

  // Checks the target's pattern in a capture of the whole window.
  static void expect_pattern(const cv::Mat& m) {
    const int w = m.cols, h = m.rows;
    EXPECT_EQ(rgb(m, w / 4, h / 4), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb(m, 3 * w / 4, h / 4), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgb(m, w / 4, 3 * h / 4), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(rgb(m, 3 * w / 4, 3 * h / 4), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(rgb(m, w / 2, h / 2), (std::array<int, 3>{255, 0, 255}));
  }

  static WindowGuardSpec window_spec(const Target& t) {
    WindowGuardSpec s;
    s.hwnd = t.window();
    s.pid = static_cast<std::uint32_t>(t.pid());
    s.exe = t.options().wm_class;
    return s;
  }

  std::optional<testsupport::TmpdirScope> tmpdir_;
  fs::path tmp_;
};

TEST_F(Subsystem2Test, WindowAtAPointIsTheTargetAndTheGuardResolvesIt) {
  auto t = start_target(
      {.title = "Lookup target", .wm_class = "PavroLookup", .geometry = "400x300+200+150"});
  const platform::Rect b = painted_frame(*t);

  auto w = picker::window_guard_from_point(plat(), static_cast<int>(b.x + 10),
                                           static_cast<int>(b.y + 10));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hwnd, t->window());
  EXPECT_EQ(w->pid, static_cast<std::uint32_t>(t->pid()));
  EXPECT_EQ(w->exe, "PavroLookup");
  EXPECT_EQ(w->title, "Lookup target");
  EXPECT_EQ(w->cache_hwnd, w->hwnd);
  // Just outside the right edge is not the target.
  auto beside = picker::window_guard_from_point(plat(), static_cast<int>(b.x + b.width),
                                                static_cast<int>(b.y + 10));
  EXPECT_TRUE(!beside || beside->hwnd != t->window());

  EXPECT_EQ(picker::window_guard_from_pid(plat(), static_cast<std::uint32_t>(t->pid()))->hwnd,
            t->window());

  // A stored identity with a stale window number resolves to the live window.
  WindowGuardSpec stored = *w;
  stored.hwnd = 1;
  stored.cache_hwnd = 1;
  auto shared = std::shared_ptr<platform::Platform>(&plat(), [](platform::Platform*) {});
  window_guard::SystemWindowGuard guard(shared);
  auto started = guard.validate_for_start(stored);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->hwnd, t->window());
  EXPECT_EQ(started->pid, static_cast<std::uint32_t>(t->pid()));
  auto rect = window_guard::window_rect(plat(), stored);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (window_guard::WindowRect{static_cast<int>(b.x), static_cast<int>(b.y),
                                             static_cast<int>(b.x + b.width),
                                             static_cast<int>(b.y + b.height)}));
  EXPECT_EQ(window_guard::client_point_to_screen(plat(), stored, 5, 6),
            (window_guard::ScreenPoint{static_cast<int>(b.x) + 5, static_cast<int>(b.y) + 6}));
}

// A managed window's bounds are the whole window as the user sees it, frame included: the
// title bar belongs to it, window-relative points count from the frame's corner, and the
// window's capture shows the frame with the client area where the bounds put it.
TEST_F(Subsystem2Test, TitleBarAndFrameBelongToTheWindow) {
  auto t = start_target(
      {.title = "Framed target", .wm_class = "PavroFramed", .geometry = "400x300+300+200"});
  const platform::Rect b = painted_frame(*t);
  const platform::Rect client = client_area(t->window());
  ASSERT_GT(client.y, b.y) << "no title bar: is the window manager running?";
  EXPECT_GE(client.x, b.x);
  EXPECT_LE(client.x + client.width, b.x + b.width);
  EXPECT_LE(client.y + client.height, b.y + b.height);

  // A point on the title bar is the window, not the one behind it.
  auto on_title = picker::window_guard_from_point(plat(), static_cast<int>(b.x + b.width / 2),
                                                  static_cast<int>(b.y + (client.y - b.y) / 2));
  ASSERT_TRUE(on_title);
  EXPECT_EQ(on_title->hwnd, t->window());

  // The guard, a capture and a click agree on where a window-relative point is.
  const WindowGuardSpec spec = window_spec(*t);
  const int rel_x = static_cast<int>(client.x - b.x) + 50;
  const int rel_y = static_cast<int>(client.y - b.y) + 60;
  auto at = window_guard::client_point_to_screen(plat(), spec, rel_x, rel_y);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, static_cast<int>(b.x) + rel_x);
  EXPECT_EQ(at->y, static_cast<int>(b.y) + rel_y);
  auto shot = screen::capture_window(plat(), spec);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->region, (CaptureRect{static_cast<int>(b.x), static_cast<int>(b.y),
                                       static_cast<int>(b.width), static_cast<int>(b.height)}));
  const cv::Mat png = pavro_test::read_png(shot->image_ref);
  ASSERT_EQ(png.cols, static_cast<int>(b.width));
  EXPECT_EQ(rgb(png, rel_x, rel_y), (std::array<int, 3>{255, 0, 0}));  // red quadrant
  t->clear_log();
  click(at->x, at->y, platform::EventType::left_mouse_down, platform::EventType::left_mouse_up);
  ASSERT_TRUE(t->wait_for("button_press"));
  EXPECT_EQ(t->events("button_press")[0].num("x"), 50);
  EXPECT_EQ(t->events("button_press")[0].num("y"), 60);
}

// Many X programs never set _NET_WM_PID: their process comes from the server.
TEST_F(Subsystem2Test, WindowWithoutAProcessPropertyIsFoundByProgramTitleAndPoint) {
  auto t = start_target({.title = "Old-style target",
                         .wm_class = "PavroOldStyle",
                         .geometry = "300x200+400+250",
                         .no_pid = true});
  const platform::Rect b = painted_frame(*t);
  const auto pid = static_cast<std::uint32_t>(t->pid());

  WindowGuardSpec by_program;
  by_program.exe = "pavrooldstyle";  // the class, in another case
  auto found = picker::window_guard_from_spec(plat(), by_program);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hwnd, t->window());
  EXPECT_EQ(found->pid, pid);
  WindowGuardSpec by_title;
  by_title.title = "Old-style target";
  found = picker::window_guard_from_spec(plat(), by_title);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hwnd, t->window());

  auto at = picker::window_guard_from_point(plat(), static_cast<int>(b.x + b.width / 2),
                                            static_cast<int>(b.y + b.height / 2));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->hwnd, t->window());
  EXPECT_EQ(at->pid, pid);
  EXPECT_EQ(picker::window_guard_from_pid(plat(), pid)->hwnd, t->window());
}

// Activating a window that is not its application's front-most one raises that window, and
// answers success only once it is in front.
TEST_F(Subsystem2Test, ActivatingABackWindowOfAnApplicationRaisesThatWindow) {
  auto t = start_target({.title = "Twin target",
                         .wm_class = "PavroTwin",
                         .geometry = "300x200+300+200",
                         .sibling = true});
  ASSERT_TRUE(t->wait_for("sibling"));
  const unsigned long front = t->sibling_window();
  ASSERT_TRUE(eventually([&] {
    auto ctx = plat().thread_context();
    return entry_of(front).has_value() && ctx &&
           platform::x11::active_window((*ctx)->conn) == front;
  })) << "the sibling window never came to the front";

  WindowGuardSpec spec = window_spec(*t);  // the first window, behind its sibling
  auto r = screen::activate_window(plat(), spec);
  ASSERT_TRUE(r) << r.error();
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(platform::x11::active_window((*ctx)->conn), t->window());
  // Front-most of the two in the window list, which is front to back.
  auto list = plat().windows().window_list(platform::WindowListOption::on_screen_only);
  ASSERT_TRUE(list);
  for (const auto& v : *list) {
    const auto* d = v.as_dictionary();
    const auto n = d->find(platform::window_keys::number)->to_i64();
    if (n == static_cast<std::int64_t>(front) || n == static_cast<std::int64_t>(t->window())) {
      EXPECT_EQ(n, static_cast<std::int64_t>(t->window()));
      break;
    }
  }
}

TEST_F(Subsystem2Test, CaptureWindowWritesAPngOfItsPattern) {
  auto t = start_target(
      {.title = "Capture target", .wm_class = "PavroCapture", .geometry = "400x300+250+200"});
  const platform::Rect b = painted_frame(*t);

  // The window as the user sees it: its frame, with the 400 x 300 client area inside.
  const platform::Rect client = client_area(t->window());
  const int left = static_cast<int>(client.x - b.x), top = static_cast<int>(client.y - b.y);
  auto r = screen::capture_window(plat(), window_spec(*t));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->region, (CaptureRect{static_cast<int>(b.x), static_cast<int>(b.y),
                                    static_cast<int>(b.width), static_cast<int>(b.height)}));
  EXPECT_EQ(r->window_rect, r->region);
  EXPECT_EQ(fs::path(r->image_ref).parent_path(), screen::capture_folder().value());
  struct stat st {};
  ASSERT_EQ(::stat(r->image_ref.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const cv::Mat png = pavro_test::read_png(r->image_ref);
  ASSERT_EQ(png.channels(), 4);
  ASSERT_EQ(png.cols, static_cast<int>(b.width));
  ASSERT_EQ(png.rows, static_cast<int>(b.height));
  expect_pattern(png(cv::Rect(left, top, 400, 300)));
  EXPECT_EQ(png.at<cv::Vec4b>(5, 5)[3], 255);

  // A region of the window: the magenta block alone.
  auto block =
      screen::capture_window(plat(), window_spec(*t), CaptureRect{left + 190, top + 140, 20, 20});
  ASSERT_TRUE(block) << block.error();
  const cv::Mat m = pavro_test::read_png(block->image_ref);
  ASSERT_EQ(m.cols, 20);
  EXPECT_EQ(rgb(m, 0, 0), (std::array<int, 3>{255, 0, 255}));
  EXPECT_EQ(rgb(m, 19, 19), (std::array<int, 3>{255, 0, 255}));
}

TEST_F(Subsystem2Test, WindowOnTheSecondMonitorIsCaptured) {
  auto t = start_target(
      {.title = "Right target", .wm_class = "PavroRight", .geometry = "300x200+2300+300"});
  const platform::Rect b = painted_frame(*t);
  ASSERT_GE(b.x, 1920);
  auto r = screen::capture_window(plat(), window_spec(*t));
  ASSERT_TRUE(r) << r.error();
  const cv::Mat png = pavro_test::read_png(r->image_ref);
  const platform::Rect client = client_area(t->window());
  ASSERT_EQ(png.cols, static_cast<int>(b.width));
  ASSERT_EQ(png.rows, static_cast<int>(b.height));
  expect_pattern(
      png(cv::Rect(static_cast<int>(client.x - b.x), static_cast<int>(client.y - b.y), 300, 200)));
}

// The region a capture answers, the hash in its file name and its pixels describe the same
// place: a window across both monitors is captured whole, one partly off the screen is cut to
// what the monitors show.
TEST_F(Subsystem2Test, CaptureRegionNameAndPixelsDescribeTheSamePlace) {
  struct Case {
    const char* what;
    const char* geometry;
  };
  const Case cases[] = {{"across the two monitors", "400x300+1720+200"},
                        {"over the right edge of the screen", "400x300+3640+200"},
                        {"over the bottom edge of the screen", "400x300+800+900"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto t = start_target({.title = std::string("Edge target ") + k.geometry,
                           .wm_class = "PavroEdge",
                           .geometry = k.geometry});
    const platform::Rect b = painted_frame(*t);
    // What the two monitors, [0, 3840) x [0, 1080) together, show of the window.
    const int left = std::max(0, int(b.x)), top = std::max(0, int(b.y));
    const int right = std::min(3840, int(b.x + b.width)),
              bottom = std::min(1080, int(b.y + b.height));
    const CaptureRect shown{left, top, right - left, bottom - top};

    auto r = screen::capture_window(plat(), window_spec(*t));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->region, shown);
    EXPECT_EQ(r->window_rect, (CaptureRect{int(b.x), int(b.y), int(b.width), int(b.height)}));
    EXPECT_EQ(fs::path(r->image_ref).filename(),
              screen::capture_file_name(std::stoull(fs::path(r->image_ref).filename().string()),
                                        window_spec(*t), shown));
    const cv::Mat png = pavro_test::read_png(r->image_ref);
    ASSERT_EQ(png.cols, shown.w);
    ASSERT_EQ(png.rows, shown.h);
    // Each pixel of the file is the screen's pixel at the same place of the region.
    for (int fy = 0; fy < 4; ++fy)
      for (int fx = 0; fx < 8; ++fx) {
        const int x = shown.x + (2 * fx + 1) * shown.w / 16;
        const int y = shown.y + (2 * fy + 1) * shown.h / 8;
        platform::Image one;
        const platform::Rect at{double(x), double(y), 1, 1};
        ASSERT_TRUE(plat().capture().capture_rect(display_of(at), at, one));
        const auto* px = one.pixel(0, 0);
        EXPECT_EQ(rgb(png, x - shown.x, y - shown.y), (std::array<int, 3>{px[2], px[1], px[0]}))
            << x << "," << y;
      }
  }
}

TEST_F(Subsystem2Test, MatcherFindsAScaledPieceOfTheCapture) {
  auto t = start_target(
      {.title = "Match target", .wm_class = "PavroMatch", .geometry = "400x300+200+150"});
  painted_frame(*t);
  // The haystack: the whole main display, as the runtime reads the screen.
  auto screen_shot = screen::capture_window(plat(), WindowGuardSpec{});
  ASSERT_TRUE(screen_shot) << screen_shot.error();
  auto window = screen::capture_window(plat(), window_spec(*t));
  ASSERT_TRUE(window) << window.error();

  // A piece around the block, spanning all four quadrants, at (140, 105) in the window.
  const cv::Mat win = pavro_test::read_png(window->image_ref);
  const cv::Rect piece(140, 105, 120, 90);
  const int want_x = window->region.x + piece.x, want_y = window->region.y + piece.y;

  for (const double s : {0.75, 1.5}) {
    SCOPED_TRACE(s);
    cv::Mat scaled;
    cv::resize(win(piece), scaled, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const fs::path tpl = tmp_ / ("piece_" + std::to_string(s) + ".png");
    ASSERT_TRUE(pavro_test::write_png(tpl.string(), scaled));

    // The runtime's scales, and the one that undoes this template's scaling.
    const float scales[] = {1.0f, 0.75f, 1.25f, 0.5f, 1.5f, 2.0f, static_cast<float>(1.0 / s)};
    perception::OcvMatchResult out{};
    ASSERT_EQ(perception::ocv_match_template_multi_scale(screen_shot->image_ref.c_str(),
                                                         tpl.c_str(), scales, 7, &out),
              perception::OCV_MATCH_OK);
    EXPECT_FLOAT_EQ(out.best_scale, static_cast<float>(1.0 / s));
    EXPECT_GT(out.best_score, 0.9f);
    EXPECT_NEAR(out.best_x, want_x, 2);
    EXPECT_NEAR(out.best_y, want_y, 2);
    EXPECT_NEAR(out.best_w, piece.width, 2);
    EXPECT_NEAR(out.best_h, piece.height, 2);
  }
}

}  // namespace
}  // namespace x11test
