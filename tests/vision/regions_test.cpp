#include "vision/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vision/capture_file.h"

namespace tarvik::vision {
namespace {

bool covers(const Rect& r, std::uint32_t x, std::uint32_t y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

struct Layout {
  const char* name;
  Rect area;
  std::vector<Rect> above;
  std::size_t parts;  // how many rectangles the visible part takes
};

// Pixel by pixel, each pixel of the window that no window above covers lies in exactly one
// part, and no other pixel in any.
TEST(VisibleParts, AreWhatNoWindowAboveCovers) {
  const Rect window{10, 20, 60, 40};
  const std::vector<Layout> layouts{
      {"nothing above", window, {}, 1},
      {"a window beside it", window, {{80, 20, 30, 30}}, 1},
      {"a floating window in its middle", window, {{30, 30, 20, 10}}, 4},
      {"one over its top-left corner", window, {{0, 0, 30, 30}}, 2},
      {"one across its whole width", window, {{0, 35, 100, 10}}, 2},
      {"one over its right half", window, {{40, 0, 100, 100}}, 1},
      {"covered entirely", window, {{0, 0, 100, 100}}, 0},
      {"two overlapping each other", window, {{20, 25, 20, 20}, {30, 35, 30, 20}}, 7},
      {"an empty window above", window, {{30, 30, 0, 0}}, 1},
      {"an empty area", {10, 10, 0, 5}, {}, 0},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::vector<Rect> parts = visible_parts(layout.area, layout.above);
    EXPECT_EQ(parts.size(), layout.parts);
    for (const Rect& p : parts) EXPECT_TRUE(p.width > 0 && p.height > 0);
    for (std::uint32_t y = 0; y < 120; ++y) {
      for (std::uint32_t x = 0; x < 120; ++x) {
        const bool shown = covers(layout.area, x, y) &&
                           std::none_of(layout.above.begin(), layout.above.end(),
                                        [&](const Rect& a) { return covers(a, x, y); });
        const auto in = std::count_if(parts.begin(), parts.end(),
                                      [&](const Rect& p) { return covers(p, x, y); });
        ASSERT_EQ(in, shown ? 1 : 0) << "at " << x << "," << y;
      }
    }
  }
}

// Headless Sway drew its arrow into the stored GTK 3 capture with the hot spot at (99, 99), on
// the edge of button B8. Copied onto the empty part of the window, at (600, 400), it is found as
// a control; with the pointer's place known it is left out, and every control keeps its label,
// also the button under the pointer where it was.
TEST(DropPointer, LeavesOutTheArrowAndNotTheControlsUnderIt) {
  testing::StoredCapture capture =
      testing::read_capture(TARVIK_SOURCE_DIR "/tests/vision", "gtk3");
  testing::Rgba& image = capture.image;
  const auto pixel = [&](int x, int y) { return image.pixels.begin() + (y * image.width + x) * 4; };
  // The arrow's own pixels: its dark body and its white outline, not the button beneath.
  for (int y = 99; y < 120; ++y) {
    for (int x = 99; x < 115; ++x) {
      const auto from = pixel(x, y);
      const bool white = from[0] == 255 && from[1] == 255 && from[2] == 255;
      if (from[0] < 200 || white) std::copy_n(from, 4, pixel(x + 501, y + 301));
    }
  }
  const std::vector<PixelRect> regions{capture.window};
  const std::vector<PixelRect> found = detect_controls(image.view(), regions).controls;
  const auto labelled = [&](const std::vector<PixelRect>& controls) {
    std::size_t hit = 0;
    for (const auto& control : capture.controls) {
      const PixelRect& c = control.rect;
      hit += std::any_of(controls.begin(), controls.end(), [&](const PixelRect& r) {
        const int x = r.x + r.width / 2;
        const int y = r.y + r.height / 2;
        return x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
      });
    }
    return hit;
  };
  ASSERT_EQ(labelled(found), capture.controls.size());
  ASSERT_EQ(found.size(), capture.controls.size() + 1) << "the copied arrow is not found";

  struct Case {
    const char* name;
    int x;
    int y;
    int size;
    std::size_t dropped;
  };
  const std::vector<Case> cases{
      {"the pointer's place", 600, 400, 24, 1},
      {"the same at scale 2's size", 600, 400, 48, 1},
      {"a pixel off, as after a move that ended on a fraction", 601, 401, 24, 1},
      {"where it was in the capture, on a button's edge", 99, 99, 24, 0},
      {"a button's centre", 83, 93, 24, 0},
      {"below and right of the arrow", 610, 410, 24, 0},
      {"too small a sprite to hold it", 600, 400, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PixelRect> controls = found;
    EXPECT_EQ(drop_pointer(controls, c.x, c.y, c.size), c.dropped);
    EXPECT_EQ(controls.size(), found.size() - c.dropped);
    EXPECT_EQ(labelled(controls), capture.controls.size());
  }
}

}  // namespace
}  // namespace tarvik::vision
