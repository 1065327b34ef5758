// The shapes that edges make once each is grown into a box around it (the join that makes a word
// of glyphs): their bounding boxes, from the edges' runs of marked pixels alone. The same boxes,
// in the same order, as OpenCV's dilate with a rectangle followed by findContours' outer
// boundaries, without making the grown image or tracing an outline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vision/detect.h"
#include "vision/morphology.h"

namespace tarvik::vision {

// `edges` is 0 or not per pixel, `width` x `rows.size()`, rows `stride` bytes apart, and `rows`
// says where each row's marks lie (see mark_edges). Each marked pixel grows to the box
// (2 * reach_x + 1) x (2 * reach_y + 1) around it, cut at the image's border; the boxes of the
// 8-connected shapes that result are given in the order findContours lists outer boundaries:
// the shape whose first pixel in reading order comes last, first.
std::vector<PixelRect> joined_shapes(const std::uint8_t* edges, std::size_t stride, int width,
                                     const std::vector<RowSpan>& rows, int reach_x, int reach_y);

}  // namespace tarvik::vision
