// The outputs of the desktop and the overlays the daemon keeps on them.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// A usable output: layout position and logical size (width and height always positive), and
// its integer scale (wl_output.scale), so that a scale change counts as a layout change.
struct OutputRecord {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t scale = 1;
  bool operator==(const OutputRecord&) const = default;
};

// One overlay per output, in output-list order; only configured overlays can draw or take keys.
// Its size is logical; frames for it are drawn at `scale` device pixels per logical pixel (the
// buffer scale, or the compositor's preferred fractional scale), so a frame's buffer has
// round(width * scale) x round(height * scale) pixels.
struct Overlay {
  std::string name;
  bool configured = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const Overlay&) const = default;
};

}  // namespace tarvik
