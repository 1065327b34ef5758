#include "vision/morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tarvik::vision {
namespace {

// Edges by the definition: the span of the 3x3 neighbourhood, cut at the image's border only.
std::vector<std::uint8_t> edges_by_definition(const std::vector<std::uint8_t>& image, int width,
                                              int height, const PixelRect& area, int step) {
  std::vector<std::uint8_t> out;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      int most = 0;
      int least = 255;
      for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          most = std::max<int>(most, image[ny * width + nx]);
          least = std::min<int>(least, image[ny * width + nx]);
        }
      }
      out.push_back(most - least >= step ? 255 : 0);
    }
  }
  return out;
}

// Flat ground with boxes, a few lone dots and a patch of noise: every run of bytes the vector
// code takes, its remainders, and areas on each border of the image and well inside it, whose
// neighbours beyond the area count.
TEST(MarkEdges, IsTheThresholdedGradientAndSaysWhereEachRowsMarksLie) {
  constexpr int width = 77;
  constexpr int height = 41;
  std::vector<std::uint8_t> image(width * height, 200);
  std::minstd_rand random(11);
  for (int i = 0; i < 6; ++i) {
    const int x = static_cast<int>(random() % 60);
    const int y = static_cast<int>(random() % 30);
    const auto shade = static_cast<std::uint8_t>(random() % 256);
    for (int dy = 0; dy < 8; ++dy) {
      for (int dx = 0; dx < 14; ++dx) image[(y + dy) * width + x + dx] = shade;
    }
  }
  for (int y = 30; y < 38; ++y) {
    for (int x = 50; x < 75; ++x) image[y * width + x] = static_cast<std::uint8_t>(random());
  }
  image[0] = 0;
  image[width * height - 1] = 0;
  // Steps of exactly 1, 10 and 255 on flat ground (the boxes end above row 38): an edge at the
  // steps they reach and no further.
  image[39 * width + 20] = 201;
  image[39 * width + 30] = 190;
  image[39 * width + 40] = 255;
  image[39 * width + 41] = 0;
  const PixelRect areas[] = {{0, 0, width, height}, {1, 1, 33, 17},  {40, 20, 37, 21},
                             {0, 25, 16, 16},       {76, 0, 1, 41},  {10, 40, 60, 1},
                             {5, 5, 1, 1},          {20, 3, 40, 30}};
  for (const PixelRect& area : areas) {
    for (int step : {1, 10, 14, 255}) {
      SCOPED_TRACE(::testing::Message() << "area " << area.x << "," << area.y << " "
                                        << area.width << "x" << area.height << " step " << step);
      const std::size_t stride = static_cast<std::size_t>(area.width) + 3;
      std::vector<std::uint8_t> out(stride * area.height, 7);
      std::vector<RowSpan> rows;
      mark_edges({image.data(), width, height, static_cast<std::size_t>(width)}, area, step,
                 out.data(), stride, rows);
      const std::vector<std::uint8_t> expected =
          edges_by_definition(image, width, height, area, step);
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(area.height));
      for (int y = 0; y < area.height; ++y) {
        const std::uint8_t* got = &out[y * stride];
        const std::uint8_t* want = &expected[static_cast<std::size_t>(y) * area.width];
        ASSERT_TRUE(std::equal(got, got + area.width, want)) << "row " << y;
        EXPECT_EQ(out[y * stride + area.width], 7) << "row " << y << " ends at the area";
        RowSpan span;
        for (int x = 0; x < area.width; ++x) {
          if (want[x] == 0) continue;
          if (span.empty()) span.first = x;
          span.last = x;
        }
        EXPECT_EQ(rows[y].empty(), span.empty()) << "row " << y;
        if (!span.empty()) {
          EXPECT_EQ(rows[y].first, span.first) << "row " << y;
          EXPECT_EQ(rows[y].last, span.last) << "row " << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvik::vision
