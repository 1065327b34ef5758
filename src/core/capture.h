// A screen capture held for the lens or searched for controls: what a desktop's screen capture
// delivers.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvik {

// What a capture is taken for, which decides the image made of it.
enum class CaptureUse {
  Lens,    // colour, at the output's pixel density, for the lens to show magnified
  Search,  // grey at the output's logical size, for vision's search for controls
};

struct HeldCapture {
  // 4 bytes per pixel, red, green, blue, alpha (a lens capture), or 1, grey (a search capture);
  // rows top to bottom, no padding.
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;   // capture size in pixels
  std::uint32_t height = 0;
  std::uint32_t logical_width = 0;  // the output's logical size when the capture was requested
  std::uint32_t logical_height = 0;
  std::uint32_t bytes_per_pixel = 4;
};

}  // namespace tarvik
