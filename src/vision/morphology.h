// Where the grey level changes, for the search: exactly what OpenCV's 3x3 morphological gradient
// (morphologyEx with MORPH_GRADIENT) followed by a threshold gives, in one pass over the image
// instead of four (erode, dilate, subtract, threshold) and with no image between them. It also
// tells where the marks lie, so that the steps after it skip the empty part of a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vision/detect.h"

namespace tarvik::vision {

// The columns a row's marks lie in, first to last; none when `first` > `last`.
struct RowSpan {
  int first = 0;
  int last = -1;
  bool empty() const { return first > last; }
};

// For each pixel of `area` (inside `image`), 255 when the levels of its 3x3 neighbourhood span
// `step` or more, else 0, into `out` (area-sized, rows `out_stride` apart). Neighbours outside
// the area but inside the image count, as a region's edge lies on its window's; neighbours
// outside the image do not. `step` is at least 1. `rows` is made one a row of the area, each
// where that row's marks lie.
void mark_edges(const GreyView& image, const PixelRect& area, int step, std::uint8_t* out,
                std::size_t out_stride, std::vector<RowSpan>& rows);

}  // namespace tarvik::vision
