#include "wayland/screencopy.h"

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

}  // namespace
}  // namespace tarvik
