#include "vision/grey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tarvik::vision {
namespace {

// At a whole-number scale each grey pixel is the mean luma (0.299, 0.587, 0.114) of the device
// pixels it covers, rounded once: within half a level, plus the weights' fixed-point error.
// Coloured pixels tell the channels apart; a width of 21 leaves a remainder after any run of 8 or
// 16 pixels; the fourth byte (padding, or alpha) is noise that must not count; rows are padded.
TEST(GreyAtLogicalSize, IsTheRoundedMeanLumaOfTheDevicePixelsAtWholeScales) {
  constexpr int logical_width = 21;
  constexpr int logical_height = 5;
  std::minstd_rand random(3);
  for (int scale : {2, 3, 4}) {
    for (ByteOrder order : {ByteOrder::Bgrx, ByteOrder::Rgbx}) {
      for (bool y_invert : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale << " rgbx "
                                          << (order == ByteOrder::Rgbx) << " y_invert "
                                          << y_invert);
        const int width = logical_width * scale;
        const int height = logical_height * scale;
        const std::size_t stride = static_cast<std::size_t>(width) * 4 + 12;
        std::vector<std::uint8_t> bytes(stride * height);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0xff);
        const GreyImage grey = grey_at_logical_size(
            {bytes, width, height, stride, order, y_invert, 0}, logical_width, logical_height);
        ASSERT_EQ(grey.width, logical_width);
        ASSERT_EQ(grey.height, logical_height);
        const int red = order == ByteOrder::Rgbx ? 0 : 2;
        const int blue = 2 - red;
        for (int ly = 0; ly < logical_height; ++ly) {
          for (int lx = 0; lx < logical_width; ++lx) {
            double sum = 0;
            for (int dy = 0; dy < scale; ++dy) {
              const int row = y_invert ? height - 1 - (ly * scale + dy) : ly * scale + dy;
              for (int dx = 0; dx < scale; ++dx) {
                const std::uint8_t* p = &bytes[row * stride + (lx * scale + dx) * 4];
                sum += 0.299 * p[red] + 0.587 * p[1] + 0.114 * p[blue];
              }
            }
            const double mean = sum / (scale * scale);
            EXPECT_LE(std::abs(grey.pixels[ly * logical_width + lx] - mean), 0.52)
                << "logical pixel " << lx << ", " << ly << ": mean " << mean;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvik::vision
