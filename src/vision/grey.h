// The grey image the search for controls looks at, read straight from a compositor's copy of an
// output: one pass over the copy where it lies, reduced to the output's logical size and turned
// upright. A search never needs the colour image the lens shows, and at scale 2 making that
// colour image (15 MB at 2560x1440) cost more than the search itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvik::vision {

// The bytes of one pixel in memory: wl_shm's [AX]RGB8888 are blue, green, red, then alpha or
// padding on a little-endian machine; [AX]BGR8888 are red, green, blue, then the fourth.
enum class ByteOrder { Bgrx, Rgbx };

// A copied frame as the compositor left it: `stride` bytes a row, rows bottom to top when
// `y_invert`, and turned by the output's transform (wl_output.transform, 0 to 7).
struct CopiedFrame {
  std::span<const std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  ByteOrder order = ByteOrder::Bgrx;
  bool y_invert = false;
  int transform = 0;
};

// One byte a pixel, rows of `width` bytes, top to bottom as the output shows them.
struct GreyImage {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// The frame in grey, `logical_width` x `logical_height` (the output's logical size, upright):
// each grey pixel the mean of the device pixels it covers. Empty when the frame's description
// does not fit its bytes, a size is not positive, or the logical size has more than 16 times
// the frame's pixels. The image is made in `memory` when given (an
// earlier image's, whose pages are already there).
GreyImage grey_at_logical_size(const CopiedFrame& frame, int logical_width, int logical_height,
                               std::vector<std::uint8_t> memory = {});

}  // namespace tarvik::vision
