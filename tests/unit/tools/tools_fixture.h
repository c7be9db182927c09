// Shared set-up of the tool tests: a simulated desktop, a private TMPDIR (so captures land in
// a folder of the test's own), the process's template folder (set once per test program and
// emptied before each test) and generated images.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/sim/sim_platform.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "support/template_root.h"
#include "templates/template_root.h"
#include "tools/executor.h"

#include "support/png_mat.h"

namespace tools_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::sim::SimClock;
using platform::sim::SimPlatform;

// The template folder of this test program: set once, emptied by every fixture.
inline const fs::path& template_root() {
  return testsupport::private_template_root("pavro-tools-root");
}

class ToolsTest : public ::testing::Test {
 protected:
  // `clock_mode`: manual for tests that step time themselves.
  explicit ToolsTest(SimClock::Mode clock_mode = SimClock::Mode::auto_advance)
      : clock(std::make_shared<SimClock>(clock_mode)),
        sim(std::make_shared<SimPlatform>(clock)),
        scope(sim) {}

  void SetUp() override {
    template_root();  // before TMPDIR changes: the folder outlives every test
    tmpdir.emplace("pavro-tools-test");
    tmp = tmpdir->path();
    ASSERT_FALSE(tmp.empty());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(template_root(), ec)) fs::remove_all(e.path(), ec);
  }

  void TearDown() override { tmpdir.reset(); }

  // The capture folder, created as the capture code creates it.
  fs::path captures() {
    fs::path c = screen::capture_folder().value();
    fs::create_directories(c);
    fs::permissions(c.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(c, fs::perms::owner_all, fs::perm_options::replace);
    return c;
  }

  static std::string write_png(const fs::path& path, const cv::Mat& image) {
    EXPECT_TRUE(pavro_test::write_png(path.string(), image)) << path;
    return path.string();
  }

  tools::ToolExecutor executor() { return tools::ToolExecutor("session-1", 7, sim); }

  std::shared_ptr<SimClock> clock;
  std::shared_ptr<SimPlatform> sim;
  platform::ScopedPlatform scope;
  std::optional<testsupport::TmpdirScope> tmpdir;
  fs::path tmp;
};

// Smooth random texture (blurred noise), 8-bit BGR: every patch of it is distinctive.
inline cv::Mat texture(int w, int h, unsigned seed) {
  cv::RNG rng(seed);
  cv::Mat noise(h, w, CV_32FC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::GaussianBlur(noise, noise, cv::Size(), 2.0);
  cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
  cv::Mat out;
  noise.convertTo(out, CV_8UC3);
  return out;
}

// A pattern of one colour: `bgr` scaled by a smooth random intensity in 0.35..1. Two such
// patterns of colours with the same grey level look alike to grey matching.
inline cv::Mat tinted(int w, int h, cv::Scalar bgr, unsigned seed) {
  cv::Mat t = texture(w, h, seed);
  cv::Mat grey;
  cv::cvtColor(t, grey, cv::COLOR_BGR2GRAY);
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double k = 0.35 + 0.65 * grey.at<std::uint8_t>(y, x) / 255.0;
      out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<std::uint8_t>(bgr[0] * k),
                                          cv::saturate_cast<std::uint8_t>(bgr[1] * k),
                                          cv::saturate_cast<std::uint8_t>(bgr[2] * k));
    }
  return out;
}

}  // namespace tools_test
