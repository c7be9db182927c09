// A run against a test window: the display's platform made the process's, a fake application
// that hears what the run tells the interface, and the window templates are cut from.
// gtest first (through the fixture): Xlib's macros would clash with its names.
#pragma once

#include "x11/platform/x11_fixture.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/fake/fake_app.h"
#include "runtime/task_spec.h"
#include "screen/capture.h"
#include "support/temp_dir.h"

namespace x11test {

class RunX11Test : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    shared = std::shared_ptr<platform::Platform>(&plat(), [](platform::Platform*) {});
    scope.emplace(shared);
    app = std::make_unique<framework::fake::FakeApp>(app_dir.path());
  }
  void TearDown() override {
    target.reset();
    scope.reset();
    X11Test::TearDown();
  }

  // Starts the test window, the one the run targets.
  void start(const Target::Options& options) {
    target_class = options.wm_class;
    target = start_target(options);
  }

  platform::Rect frame() {
    auto e = entry_of(target->window());
    return e ? bounds_of(*e) : platform::Rect{};
  }

  pavro::config::WindowGuardSpec window() const {
    pavro::config::WindowGuardSpec w;
    w.hwnd = target->window();
    w.pid = static_cast<std::uint32_t>(target->pid());
    w.exe = target_class;
    return w;
  }

  // Cuts the piece of the window's client area at (x, y), `width` by `height`, into `folder`
  // as "<name>.png"; answers its screen rectangle.
  pavro::config::CaptureRect cut(int x, int y, int width, int height,
                                 const std::filesystem::path& folder, std::string_view name) {
    // Capture regions count from the window's frame, around the client area.
    const platform::Rect f = frame(), c = client_area(target->window());
    const pavro::config::CaptureRect in_window{x + static_cast<int>(c.x - f.x),
                                               y + static_cast<int>(c.y - f.y), width, height};
    auto piece = screen::capture_window(plat(), window(), in_window);
    EXPECT_TRUE(piece) << (piece ? "" : piece.error());
    if (!piece) return {};
    std::filesystem::copy_file(piece->image_ref, folder / (std::string(name) + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
    return piece->region;
  }

  // The settings the interface would start a run with: the template `ref` of the set `set_id`
  // on this window, found with `threshold`, tracked as the dynamic target.
  pavro::config::AppConfig run_settings(const std::string& set_id, const std::string& ref,
                                        const pavro::config::CaptureRect& capture,
                                        double threshold) const {
    pavro::config::AppConfig c;
    pavro::config::TemplateSet set;
    set.id = set_id;
    set.window_target = window();
    pavro::config::TemplateVariant v;
    v.template_ref = ref;
    pavro::config::TemplateTargetSpec ts;
    ts.match.threshold = threshold;
    ts.capture_rect = capture;
    v.target_spec = ts;
    set.variants = {v};
    c.behavior.template_sets = {set};
    c.behavior.mode_state = pavro::config::ModeState{};
    c.behavior.mode_state->dynamic_track = pavro::config::ModeStateDynamicTrack{set_id, ref};
    return c;
  }

  std::shared_ptr<platform::Platform> shared;
  std::optional<platform::ScopedPlatform> scope;
  testsupport::TempDir app_dir{"pavro-run-x11-app"};
  std::unique_ptr<framework::fake::FakeApp> app;
  std::unique_ptr<Target> target;
  std::string target_class;
};

}  // namespace x11test
