// How densely one overlay is drawn: the device pixels of its buffer per logical pixel of the
// output. Geometry (cells, labels, the lens) stays in logical pixels everywhere else; frames
// turn it into device pixels here, so that only the raster changes with the scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/geometry.h"

namespace tarvik {

struct Density {
  // Device pixels per logical pixel: an integer buffer scale, or a fractional preferred scale.
  double scale = 1.0;

  // Scale 1 draws exactly as frames always have; any other scale lays lines on whole pixels.
  bool unit() const { return scale == 1.0; }

  // A length (font size, margin, radius) in device pixels.
  float length(float logical) const { return unit() ? logical : static_cast<float>(logical * scale); }

  // A position on the pixel grid: round(logical * scale), saturated. Rectangles built from
  // rounded edges tile the buffer the way the logical cells tile the output.
  std::uint32_t edge(std::uint64_t logical) const {
    if (unit()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(logical, max_edge));
    const double value = std::round(static_cast<double>(logical) * scale);
    if (!(value > 0)) return 0;
    return value >= static_cast<double>(max_edge) ? max_edge : static_cast<std::uint32_t>(value);
  }

  Rect rect(const Rect& logical) const {
    if (unit()) return logical;
    const std::uint32_t x0 = edge(logical.x);
    const std::uint32_t y0 = edge(logical.y);
    const std::uint32_t x1 = edge(std::uint64_t{logical.x} + logical.width);
    const std::uint32_t y1 = edge(std::uint64_t{logical.y} + logical.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }

  // A line width in whole device pixels (at least one) once the scale is not 1; as given at
  // scale 1. A width that is not positive stays as it is, so nothing is drawn.
  float line(float logical) const {
    if (unit() || !(logical > 0) || !std::isfinite(logical)) return logical;
    return std::max(1.0f, std::round(static_cast<float>(logical * scale)));
  }

  // Where a line of `width` device pixels centred on a pixel edge must move to cover whole
  // pixels: half a pixel for an odd width, nothing for an even one or at scale 1.
  float line_offset(float width) const {
    if (unit()) return 0.0f;
    return std::fmod(width, 2.0f) == 1.0f ? 0.5f : 0.0f;
  }

  // A buffer side for a logical side: round(logical * scale), at least 1 for a positive side.
  std::uint32_t buffer_side(std::int32_t logical) const {
    if (logical <= 0) return 0;
    return std::max<std::uint32_t>(edge(static_cast<std::uint64_t>(logical)), 1);
  }

  static constexpr std::uint32_t max_edge = std::numeric_limits<std::uint32_t>::max();
};

}  // namespace tarvik
