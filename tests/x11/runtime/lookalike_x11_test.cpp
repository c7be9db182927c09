// Tracking a button that the program highlights under the pointer: after the first click the
// pointer rests on the "7", whose thick hover border makes it look less like its captured
// picture than the "1" beside it. Every click must still land on the "7".
// gtest first (through the fixture): Xlib's macros would clash with its names.
#include "x11/runtime/run_fixture.h"

#include <stdlib.h>

#include <future>
#include <map>

#include "framework/fake/fake_app.h"
#include "runtime/flags.h"
#include "runtime/orchestrator.h"
#include "runtime/task_spec.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "support/template_root.h"
#include "templates/template_root.h"

namespace x11test {
namespace {

namespace fs = std::filesystem;
using pavro::config::CaptureRect;

const fs::path& template_folder() {
  return testsupport::private_template_root("pavro-lookalike-x11");
}

// The keypad's "7": its button's top-left corner in the client area and its size.
constexpr int kSevenX = 12, kSevenY = 12, kButtonW = 64, kButtonH = 48;

class LookalikeX11Test : public RunX11Test {
 protected:
  void SetUp() override {
    RunX11Test::SetUp();
    if (IsSkipped()) return;
    template_folder();
    // The pointer away from the keypad while its picture is taken.
    ASSERT_EQ(std::system("xdotool mousemove 5 5 >/dev/null 2>&1"), 0);
    start({.title = "Keypad", .wm_class = "PavroKeypad", .geometry = "300x260+300+200"});
    ASSERT_TRUE(eventually([&] {
      const platform::Rect c = client_area(target->window());
      platform::Image img;
      if (c.width < 100 ||
          !plat().capture().capture_rect(plat().displays().main_display(), c, img) ||
          img.data.empty())
        return false;
      // The "7" button's face and its top stroke are drawn.
      const auto* face = img.pixel(kSevenX + 4, kSevenY + 4);
      const auto* stroke = img.pixel(kSevenX + 32, kSevenY + 9);
      return face[0] == 232 && stroke[0] == 30;
    })) << "the keypad was never drawn";
  }

  // Cuts the "7" button with a 2-pixel margin into the template folder; answers its screen
  // rectangle.
  CaptureRect cut_seven() {
    return cut(kSevenX - 2, kSevenY - 2, kButtonW + 4, kButtonH + 4, template_folder(), "seven");
  }

  // The task as the interface starts it with the default accuracy, tracking on.
  runtime::RuntimeTaskSpec task(const CaptureRect& capture) {
    pavro::config::AppConfig c = run_settings("pad", "seven", capture, 0.75);
    c.behavior.runtime_tracking_enabled = true;
    return runtime::build_runtime_task_spec(c, "x11-session", 1);
  }
};

TEST_F(LookalikeX11Test, TrackingKeepsClickingTheHoveredButtonNotItsLookalike) {
  const CaptureRect capture = cut_seven();
  runtime::RunRegistration registration = runtime::register_run();
  const runtime::StopToken token = registration.token();
  const auto spec = task(capture);
  auto run = std::async(std::launch::async, [&] {
    return runtime::orchestrator::run_runtime_task(spec, app.get(), token);
  });
  const bool enough = target->wait_for("press", 8, 30s);
  runtime::request_stop_all();
  const runtime::RuntimeResult r = run.get();
  ASSERT_TRUE(enough) << "fewer than 8 clicks: "
                      << (r.error ? r.error->display() : r.stop_reason().value_or(""));
  std::map<std::string, int> keys;
  for (const auto& press : target->events("press")) ++keys[press.get("key")];
  EXPECT_EQ(keys.size(), 1U) << "clicked: " << [&] {
    std::string s;
    for (const auto& [k, n] : keys) s += k + " x" + std::to_string(n) + " ";
    return s;
  }();
  EXPECT_GE(keys["7"], 8);
}

}  // namespace
}  // namespace x11test
