// Where a warp goes: the bounding box of the output layout, and the absolute motion of a
// virtual pointer that puts the pointer on one logical pixel of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/outputs.h"

namespace tarvik {

// The smallest rectangle holding every output, in layout coordinates. Its corner is not the
// layout's origin when an output lies left of or above it, and it has holes where outputs of
// different sizes leave them.
struct LayoutBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const LayoutBox&) const = default;
};

// Nothing without outputs.
std::optional<LayoutBox> layout_box(std::span<const OutputRecord> outputs);

// The arguments of zwlr_virtual_pointer_v1.motion_absolute: a position on an extent that the
// compositor scales to the layout's bounding box.
struct AbsoluteMotion {
  std::uint32_t x = 0;
  std::uint32_t x_extent = 0;
  std::uint32_t y = 0;
  std::uint32_t y_extent = 0;
  bool operator==(const AbsoluteMotion&) const = default;
};

// The motion that puts the pointer on the layout pixel (x, y), or nothing for a point outside
// the box (or a box too large to address). Compositors compute box.x + box.width * (x /
// x_extent) in double precision; with an extent of 2^31 the quotient and the product are exact,
// so the pointer lands at most box.width / 2^31 past the pixel's corner: on the pixel, and on
// its corner once rounded to the 1/256 steps of Wayland's fixed-point coordinates.
std::optional<AbsoluteMotion> absolute_motion(const LayoutBox& box, std::int64_t x,
                                              std::int64_t y);

}  // namespace tarvik
