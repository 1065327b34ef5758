// Vision: controls found in a screen image, for the windows whose applications expose none.
// Pure image processing on a buffer (OpenCV's core and imgproc); no Wayland, no D-Bus.
//
// What counts as a control is what a person would point at: a filled or framed box of a
// control's size (buttons, fields, check boxes), or, where no box holds it, a short piece of
// text or an icon (flat buttons, links). Paragraphs, whole panels, glyphs inside a button and
// noise are left out, so a screen never floods with labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvik::vision {

// A rectangle in the image's pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// Red, green, blue, alpha, 4 bytes per pixel; rows `stride` bytes apart.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

// One byte a pixel, grey; rows `stride` bytes apart.
struct GreyView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

struct DetectOptions {
  // Image pixels per logical pixel: the sizes that make a control are logical, so a capture at
  // scale 2 is looked at as if at scale 1.
  double scale = 1.0;
  // No more than this many results, whatever the image; the first in reading order are kept.
  std::size_t max_results = 400;
};

struct Detection {
  std::vector<PixelRect> controls;  // in the image's pixels, reading order
  std::size_t candidates = 0;       // shapes of a control's size before nesting was resolved
  bool truncated = false;           // more than max_results were found
  std::size_t textured = 0;         // regions given up as noise or texture: too many shapes
};

// Looks inside `regions` only (clipped to the image); an empty list finds nothing. A result lies
// inside the region it was found in.
Detection detect_controls(const ImageView& image, std::span<const PixelRect> regions,
                          const DetectOptions& options = {});
// The same on a grey image (see grey.h, which makes one at logical size: then scale is 1).
Detection detect_controls(const GreyView& image, std::span<const PixelRect> regions,
                          const DetectOptions& options = {});

}  // namespace tarvik::vision
