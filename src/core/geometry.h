// Geometry shared by every layer: rectangles of an output, and points and rectangles of the
// output layout (all outputs together).
#pragma once

#include <cstdint>

namespace tarvik {

// An axis-aligned rectangle in an output's logical pixels, relative to its top-left corner.
struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// A point of the output layout, in logical pixels, relative to the layout's origin: where the
// pointer is put, and where a window's controls are placed.
struct LayoutPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const LayoutPoint&) const = default;
};

// A rectangle in layout coordinates, signed and wide enough for any sum of 32-bit fields.
struct LayoutRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const LayoutRect&) const = default;
};

}  // namespace tarvik
