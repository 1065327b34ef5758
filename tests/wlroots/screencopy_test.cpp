#include "wlroots/screencopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarvik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One 2 x 1 frame in every accepted format: memory bytes and the RGBA image expected.
TEST(ConvertCapture, MapsEachAcceptedFormatToRgba) {
  struct Case {
    const char* name;
    std::uint32_t format;
    Bytes memory;
    Bytes image;
  };
  const std::vector<Case> cases = {
      {"argb8888", shm_format::argb8888, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
      {"xrgb8888", shm_format::xrgb8888, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 255, 7, 6, 5, 255}},
      {"abgr8888", shm_format::abgr8888, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"xbgr8888", shm_format::xbgr8888, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 255, 5, 6, 7, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = convert_capture(c.memory, c.format, 2, 1, 8, false);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(*image, c.image);
  }
}

TEST(ConvertCapture, RefusesOtherFormats) {
  Bytes memory(16);
  EXPECT_FALSE(capture_format_accepted(0x34325241));  // RA24
  EXPECT_FALSE(convert_capture(memory, 0x34325241, 2, 2, 8, false));
}

// Rows padded to a 12-byte stride; only the first width pixels of each row are read.
TEST(ConvertCapture, ReadsEachRowAtItsStrideAndHonoursYInvert) {
  Bytes memory = {10, 11, 12, 13, 99, 99, 99, 99, 99, 99, 99, 99,
                  20, 21, 22, 23, 98, 98, 98, 98, 98, 98, 98, 98};
  auto upright = convert_capture(memory, shm_format::abgr8888, 1, 2, 12, false);
  ASSERT_TRUE(upright);
  EXPECT_EQ(*upright, (Bytes{10, 11, 12, 13, 20, 21, 22, 23}));
  auto inverted = convert_capture(memory, shm_format::abgr8888, 1, 2, 12, true);
  ASSERT_TRUE(inverted);
  EXPECT_EQ(*inverted, (Bytes{20, 21, 22, 23, 10, 11, 12, 13}));
}

TEST(ConvertCapture, RefusesDescriptionsThatDoNotFitTheMemory) {
  Bytes memory(32);
  EXPECT_FALSE(convert_capture(memory, shm_format::argb8888, 4, 2, 12, false)) << "stride";
  EXPECT_FALSE(convert_capture(memory, shm_format::argb8888, 4, 3, 16, false)) << "rows";
  EXPECT_FALSE(convert_capture(memory, shm_format::argb8888, 2, 0x40000001u, 8, false));
  EXPECT_TRUE(convert_capture(memory, shm_format::argb8888, 4, 2, 16, false));
}

// A 3 x 2 buffer whose pixels are numbered 1..6 row by row (first channel), turned upright
// for each transform; every transform's inverse turns the result back.
TEST(UprightCapture, TurnsEachTransformBackAndSwapsSidesForQuarterTurns) {
  Bytes buffer;
  for (std::uint8_t n = 1; n <= 6; ++n) buffer.insert(buffer.end(), {n, 0, 0, 255});
  struct Case {
    std::int32_t transform;
    std::int32_t inverse;
    std::uint32_t width, height;
    Bytes numbers;  // the upright image, row by row
  };
  const Case cases[] = {
      {0, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {1, 3, 2, 3, {4, 1, 5, 2, 6, 3}},  // 90
      {2, 2, 3, 2, {6, 5, 4, 3, 2, 1}},  // 180
      {3, 1, 2, 3, {3, 6, 2, 5, 1, 4}},  // 270
      {4, 4, 3, 2, {3, 2, 1, 6, 5, 4}},  // flipped
      {5, 5, 2, 3, {1, 4, 2, 5, 3, 6}},  // flipped 90
      {6, 6, 3, 2, {4, 5, 6, 1, 2, 3}},  // flipped 180
      {7, 7, 2, 3, {6, 3, 5, 2, 4, 1}},  // flipped 270
      {8, 8, 3, 2, {1, 2, 3, 4, 5, 6}},  // unknown: as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transform);
    UprightImage upright = upright_capture(buffer, 3, 2, c.transform);
    ASSERT_EQ(upright.width, c.width);
    ASSERT_EQ(upright.height, c.height);
    Bytes numbers;
    for (std::size_t i = 0; i < upright.pixels.size(); i += 4) {
      numbers.push_back(upright.pixels[i]);
      EXPECT_EQ(upright.pixels[i + 3], 255);
    }
    EXPECT_EQ(numbers, c.numbers);
    // Upright pixels turned by the inverse transform are a buffer again.
    const UprightImage back = upright_capture(upright.pixels, c.width, c.height, c.inverse);
    EXPECT_EQ(back.pixels, buffer);
  }
  // Bytes that do not match the size are left alone.
  EXPECT_EQ(upright_capture(Bytes(8), 3, 2, 1).width, 3u);
}

// Grey as the search reads it: luma with the usual weights (0.299, 0.587, 0.114).
std::uint8_t luma(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>((red * 299 + green * 587 + blue * 114 + 500) / 1000);
}

// The search's grey image is the lens's image in grey, whatever the format, row order and
// transform: both read the same copy, and labels must land where the lens would show them.
TEST(GreyCapture, IsTheLensImageInGreyForEveryFormatRowOrderAndTransform) {
  constexpr std::uint32_t width = 5;
  constexpr std::uint32_t height = 3;
  constexpr std::uint32_t stride = 24;  // a padded row
  Bytes memory(stride * height, 77);
  for (std::uint32_t i = 0; i < memory.size(); ++i) {
    if (i % stride < width * 4) memory[i] = static_cast<std::uint8_t>((i * 53 + 11) % 256);
  }
  for (std::uint32_t format : {shm_format::argb8888, shm_format::xrgb8888, shm_format::abgr8888,
                               shm_format::xbgr8888}) {
    for (bool y_invert : {false, true}) {
      for (std::int32_t transform = 0; transform <= 8; ++transform) {
        SCOPED_TRACE(::testing::Message() << "format " << format << " y_invert " << y_invert
                                          << " transform " << transform);
        auto colour = convert_capture(memory, format, width, height, stride, y_invert);
        ASSERT_TRUE(colour);
        const UprightImage lens = upright_capture(*colour, width, height, transform);
        auto grey = grey_capture(memory, format, width, height, stride, y_invert, transform,
                                 lens.width, lens.height);
        ASSERT_TRUE(grey) << grey.error();
        ASSERT_EQ(grey->width, static_cast<int>(lens.width));
        ASSERT_EQ(grey->height, static_cast<int>(lens.height));
        ASSERT_EQ(grey->pixels.size(), std::size_t{lens.width} * lens.height);
        for (std::size_t p = 0; p < grey->pixels.size(); ++p) {
          const std::uint8_t* rgba = &lens.pixels[p * 4];
          EXPECT_NEAR(grey->pixels[p], luma(rgba[0], rgba[1], rgba[2]), 1) << "pixel " << p;
        }
      }
    }
  }
}

// At scale 2 or 3 each logical pixel is the mean of the device pixels it covers; the image is
// reduced in bands of rows, so a height that is no multiple of a band shows any seam. A scale
// that is no whole number (1.5) gives the logical size, and one shade stays that shade.
TEST(GreyCapture, AveragesTheDevicePixelsOfEachLogicalPixel) {
  for (std::uint32_t scale : {2U, 3U}) {
    SCOPED_TRACE(scale);
    constexpr std::uint32_t logical_width = 7;
    constexpr std::uint32_t logical_height = 37;
    const std::uint32_t width = logical_width * scale;
    const std::uint32_t height = logical_height * scale;
    Bytes memory(std::size_t{width} * height * 4, 255);
    Bytes expected;
    for (std::uint32_t ly = 0; ly < logical_height; ++ly) {
      for (std::uint32_t lx = 0; lx < logical_width; ++lx) {
        // Device pixels alternately 8 above and 8 below a base (the last of an odd count at
        // the base): their mean is the base.
        const int base = static_cast<int>((lx * 31 + ly * 7) % 200) + 20;
        std::uint32_t step = 0;
        for (std::uint32_t dy = 0; dy < scale; ++dy) {
          for (std::uint32_t dx = 0; dx < scale; ++dx, ++step) {
            const bool last_of_odd = scale % 2 == 1 && step == scale * scale - 1;
            const int shade = last_of_odd ? base : base + (step % 2 == 0 ? 8 : -8);
            const std::size_t at = (std::size_t{ly} * scale + dy) * width + lx * scale + dx;
            std::uint8_t* p = &memory[at * 4];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(shade);
          }
        }
        expected.push_back(static_cast<std::uint8_t>(base));
      }
    }
    auto grey = grey_capture(memory, shm_format::xrgb8888, width, height, width * 4, false, 0,
                             logical_width, logical_height);
    ASSERT_TRUE(grey) << grey.error();
    ASSERT_EQ(grey->pixels.size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
      EXPECT_NEAR(grey->pixels[p], expected[p], 1) << "logical pixel " << p;
    }
  }
  Bytes shade(6 * 6 * 4, 90);
  auto grey = grey_capture(shade, shm_format::xbgr8888, 6, 6, 24, false, 0, 4, 4);
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(grey->pixels, Bytes(16, 90));
}

TEST(GreyCapture, RefusesWhatConversionRefusesAndTakesTheFrameSizeWithoutALogicalOne) {
  Bytes memory(32);
  EXPECT_FALSE(grey_capture(memory, 0x34325241, 2, 2, 8, false, 0, 2, 2)) << "format";
  EXPECT_FALSE(grey_capture(memory, shm_format::argb8888, 4, 2, 12, false, 0, 4, 2)) << "stride";
  EXPECT_FALSE(grey_capture(memory, shm_format::argb8888, 4, 3, 16, false, 0, 4, 3)) << "rows";
  EXPECT_FALSE(grey_capture(memory, shm_format::argb8888, 2, 0x40000001u, 8, false, 0, 2, 2));
  EXPECT_FALSE(grey_capture(memory, shm_format::argb8888, 4, 2, 16, false, 0, 100000, 100000))
      << "a logical size of nothing";
  EXPECT_TRUE(grey_capture(memory, shm_format::argb8888, 4, 2, 16, false, 0, 8, 4))
      << "scale one half";
  auto turned = grey_capture(memory, shm_format::argb8888, 4, 2, 16, false, 1, 0, 0);
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(turned->width, 2);
  EXPECT_EQ(turned->height, 4);
}

}  // namespace
}  // namespace tarvik
