// Lines written directly against the same lines stroked by the rasteriser as one path.
#include "render/axis_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "render/damage.h"

namespace tarvik {
namespace {

// A canvas of cells of three values, so that lines cross pixels of different values.
Canvas patterned(std::uint32_t width, std::uint32_t height) {
  Canvas canvas = *Canvas::create(width, height);
  const std::uint32_t values[] = {premultiplied_pixel(Color{30, 30, 30, 140}),
                                  premultiplied_pixel(Color{200, 40, 90, 255}),
                                  premultiplied_pixel(Color{0, 0, 0, 0})};
  for (std::uint32_t y = 0; y < height; y += 7) {
    for (std::uint32_t x = 0; x < width; x += 11) {
      store_rect(canvas, x, y, 11, 7, values[(x / 11 + y / 7) % 3]);
    }
  }
  return canvas;
}

std::vector<Segment> grid(float offset, float left, float top, float right, float bottom,
                          float step) {
  std::vector<Segment> lines;
  for (float x = left; x <= right; x += step) lines.push_back({x + offset, top, x + offset, bottom});
  for (float y = top; y <= bottom; y += step) lines.push_back({left, y + offset, right, y + offset});
  return lines;
}

TEST(AxisLines, LeaveThePixelsOfStrokingThemAsOnePath) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    float width;
    Color color;
  };
  const Color grey{255, 255, 255, 90};
  const Case cases[] = {
      {"between pixels, as at scale 1", grid(0, 0, 0, 100, 80, 10), 1, grey},
      {"on pixel centres, as at scale 2", grid(0.5f, 0, 0, 100, 80, 10), 1, grey},
      {"two pixels wide", grid(0, 0, 0, 100, 80, 13), 2, Color{0, 255, 0, 255}},
      {"three pixels wide, off centre", grid(0.25f, 0, 0, 100, 80, 17), 3, grey},
      {"a lens: lines ending inside the canvas", grid(0, 12, 9, 71, 60, 8), 1, grey},
      {"past the canvas edges", grid(0, -20, -30, 140, 110, 25), 1.5f, grey},
      {"a vertical line ending on a horizontal one",
       {{40, 10, 40, 50}, {10, 50, 70, 50}, {70, 0, 70, 50}}, 1, Color{255, 0, 0, 200}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(axis_lines(c.segments, c.color, c.width)) << c.what;
    Canvas expected = patterned(100, 80);
    stroke_segments(expected, c.segments, c.color, c.width);
    Canvas direct = patterned(100, 80);
    stroke_lines(direct, c.segments, c.color, c.width);
    const auto a = expected.pixels();
    const auto b = direct.pixels();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << c.what;

    // Recorded and drawn only inside a band, over junk there.
    Scene scene(100, 80);
    Canvas recording = Canvas::record(scene);
    stroke_lines(recording, c.segments, c.color, c.width);
    Canvas pieces = patterned(100, 80);
    stroke_segments(pieces, c.segments, c.color, c.width);
    const PixelBox band{5, 33, 90, 41};
    Canvas fresh = patterned(100, 80);
    for (std::int64_t y = band.y0; y < band.y1; ++y) {
      std::copy_n(fresh.pixels().begin() + (y * 100 + band.x0) * 4, (band.x1 - band.x0) * 4,
                  pieces.pixels().begin() + (y * 100 + band.x0) * 4);
    }
    draw_scene(scene, pieces, DamageRegion::of(std::span(&band, 1), 100, 80));
    const auto p = pieces.pixels();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), p.begin(), p.end())) << c.what << ", in pieces";
  }
}

TEST(AxisLines, OtherShapesAreLeftToTheRasteriser) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
  };
  const Case cases[] = {
      {"a diagonal", {{0, 0, 10, 10}}},
      {"an end between pixels", {{5, 0.5f, 5, 10}}},
      {"two lines sharing a column", {{5, 0, 5, 10}, {5.8f, 20, 5.8f, 30}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(axis_lines(c.segments, Color{255, 255, 255, 255}, 1)) << c.what;
  }
}

}  // namespace
}  // namespace tarvik
