// The search split over two threads must give what one search of the same windows gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "vision/capture_file.h"
#include "vision/search_windows.h"

namespace tarvik::vision::testing {
namespace {

const std::string kCaptures = TARVIK_SOURCE_DIR "/tests/vision";

std::vector<PixelRect> in_total_order(std::vector<PixelRect> rects) {
  std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  return rects;
}

TEST(SearchWindows, GivesWhatOneSearchOfTheSameWindowsGives) {
  struct Case {
    std::string what;
    // Regions as fractions of the image, in thousandths: x, y, width, height.
    std::vector<std::array<int, 4>> parts;
    std::size_t max_results;
  };
  const Case cases[] = {
      {"one window", {{0, 0, 1000, 1000}}, 400},
      {"two halves", {{0, 0, 500, 1000}, {500, 0, 500, 1000}}, 400},
      {"three windows of unlike size, overlapping",
       {{0, 0, 700, 600}, {600, 100, 400, 900}, {100, 500, 300, 500}},
       400},
      {"four quarters, cut to the first few in reading order",
       {{0, 0, 500, 500}, {500, 0, 500, 500}, {0, 500, 500, 500}, {500, 500, 500, 500}},
       7},
  };
  for (const std::string name : {"gtk3", "gtk4-calculator", "chromium-article", "firefox-page"}) {
    const StoredCapture capture = read_capture(kCaptures, name);
    const int w = capture.image.width;
    const int h = capture.image.height;
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      std::vector<PixelRect> regions;
      for (const auto& p : c.parts) {
        regions.push_back({p[0] * w / 1000, p[1] * h / 1000, p[2] * w / 1000, p[3] * h / 1000});
      }
      const DetectOptions options{.scale = 1.0, .max_results = c.max_results};
      const Detection one = detect_controls(capture.image.view(), regions, options);
      const Detection split = search_windows(capture.image.view(), regions, options);
      ASSERT_FALSE(one.controls.empty());
      EXPECT_EQ(split.candidates, one.candidates);
      EXPECT_EQ(split.textured, one.textured);
      EXPECT_EQ(split.truncated, one.truncated);
      ASSERT_EQ(split.controls.size(), one.controls.size());
      // Reading order; where two share a corner, either may come first.
      for (std::size_t i = 0; i < one.controls.size(); ++i) {
        EXPECT_EQ(split.controls[i].y, one.controls[i].y) << i;
        EXPECT_EQ(split.controls[i].x, one.controls[i].x) << i;
      }
      if (!one.truncated) {
        EXPECT_EQ(in_total_order(split.controls), in_total_order(one.controls));
      }
    }
  }
}

}  // namespace
}  // namespace tarvik::vision::testing
