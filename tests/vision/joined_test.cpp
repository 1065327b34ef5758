#include "vision/joined.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tarvik::vision {
namespace {

// By the definition: grow every marked pixel into its box, then label the 8-connected shapes in
// reading order by filling each from its first pixel; boxes listed last shape first.
std::vector<PixelRect> shapes_by_definition(const std::vector<std::uint8_t>& image, int width,
                                            int height, int reach_x, int reach_y) {
  std::vector<std::uint8_t> grown(image.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (image[y * width + x] == 0) continue;
      for (int gy = std::max(y - reach_y, 0); gy <= std::min(y + reach_y, height - 1); ++gy) {
        for (int gx = std::max(x - reach_x, 0); gx <= std::min(x + reach_x, width - 1); ++gx) {
          grown[gy * width + gx] = 1;
        }
      }
    }
  }
  std::vector<PixelRect> boxes;
  std::vector<int> stack;
  for (int start = 0; start < width * height; ++start) {
    if (grown[start] != 1) continue;
    int left = width, top = height, right = -1, bottom = -1;
    stack.push_back(start);
    grown[start] = 2;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % width;
      const int y = at / width;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          if (grown[ny * width + nx] != 1) continue;
          grown[ny * width + nx] = 2;
          stack.push_back(ny * width + nx);
        }
      }
    }
    boxes.push_back({left, top, right - left + 1, bottom - top + 1});
  }
  std::reverse(boxes.begin(), boxes.end());
  return boxes;
}

// Scattered dots (sparse to dense), runs across the 16-pixel steps of the vector code, a ring
// holding a dot (a shape inside another's hole is a shape too), and shapes that only touch
// diagonally once grown; with the join's reach, none, and a square one.
TEST(JoinedShapes, AreTheGrownImagesShapesInFindContoursOrder) {
  constexpr int width = 71;
  constexpr int height = 29;
  std::minstd_rand random(19);
  for (int density : {0, 3, 40, 300}) {
    std::vector<std::uint8_t> image(width * height, 0);
    for (int i = 0; i < density; ++i) image[random() % image.size()] = 255;
    for (int x = 13; x < 52; ++x) image[2 * width + x] = 255;
    for (int x = 30; x < 45; ++x) {
      image[15 * width + x] = 255;
      image[25 * width + x] = 255;
    }
    for (int y = 15; y <= 25; ++y) {
      image[y * width + 30] = 255;
      image[y * width + 44] = 255;
    }
    image[20 * width + 37] = 255;
    image[10 * width + 60] = 255;
    image[12 * width + 62] = 255;
    image[(height - 1) * width + width - 1] = 255;
    std::vector<RowSpan> rows(height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (image[y * width + x] == 0) continue;
        if (rows[y].empty()) rows[y].first = x;
        rows[y].last = x;
      }
    }
    for (const auto& [reach_x, reach_y] : {std::pair{4, 1}, std::pair{0, 0}, std::pair{2, 2}}) {
      SCOPED_TRACE(::testing::Message() << "density " << density << " reach " << reach_x << "x"
                                        << reach_y);
      EXPECT_EQ(joined_shapes(image.data(), width, width, rows, reach_x, reach_y),
                shapes_by_definition(image, width, height, reach_x, reach_y));
    }
  }
}

}  // namespace
}  // namespace tarvik::vision
