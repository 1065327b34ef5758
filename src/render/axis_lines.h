// Grid lines written straight into the canvas. A grid's lines are horizontal and vertical and
// end on whole pixels, so along a line every pixel of one column (or row) of it is covered
// alike: its value depends only on that coverage and the pixel under it. The rasteriser is
// asked once per distinct case, on a canvas of a few pixels, and the answer written to every
// pixel of the case; the frames are byte for byte those of stroking the lines as one path.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "config/config.h"
#include "render/canvas.h"
#include "render/scene.h"

namespace tarvik {

// The lines of a stroke_segments call in the form written directly, or nothing when they do
// not have it: every segment horizontal or vertical with whole-pixel ends along its length, and
// no two vertical (or horizontal) lines touching a common column (row) of pixels.
struct AxisLines {
  struct Line {
    float centre = 0;         // x of a vertical line, y of a horizontal one
    std::int64_t from = 0;    // first row (column) it covers
    std::int64_t to = 0;      // past its last row (column)
    std::int64_t first = 0;   // first column (row) its width touches
    std::int64_t last = 0;    // past the last
  };
  std::vector<Line> vertical;    // by first column
  std::vector<Line> horizontal;  // by first row
  Color color{};
  float width = 0;

  // What the rasteriser answered so far for a case of coverage and the pixel under it: a
  // frame drawn in pieces asks about the same few cases in every piece.
  struct Answer {
    std::uint32_t vertical, horizontal, under;  // the lines' positions, the pixel under them
    std::int64_t columns;
    std::vector<std::uint32_t> pixels;
  };
  mutable std::vector<Answer> answers;
};

std::optional<AxisLines> axis_lines(std::span<const Segment> segments, Color color,
                                    float line_width);

// Writes the lines' pixels inside `clip` (within the canvas).
void draw_axis_lines(Canvas& canvas, const AxisLines& lines, const PixelBox& clip);

// stroke_segments, written directly when the segments are axis lines.
void stroke_lines(Canvas& canvas, std::span<const Segment> segments, Color color,
                  float line_width);

}  // namespace tarvik
