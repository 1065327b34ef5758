#include "vision/grey.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tarvik::vision {

namespace {

// Logical rows reduced at a time: the device rows behind them (32 at scale 2, 2560 pixels wide)
// are converted into a scratch band that stays in cache, instead of a whole grey copy of the
// output that would be written out and read back.
constexpr int kBandRows = 16;

// Turns an image in the buffer's orientation upright into `out` (see upright_capture for the
// transforms: the buffer is the upright image turned counter-clockwise, mirrored for 4 to 7).
void turn_upright(const cv::Mat& in, int transform, cv::Mat& out) {
  switch (transform) {
    case 1: cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE); break;
    case 2: cv::rotate(in, out, cv::ROTATE_180); break;
    case 3: cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case 4: cv::flip(in, out, 1); break;
    case 5: cv::transpose(in, out); break;
    case 6: cv::flip(in, out, 0); break;
    case 7: {
      cv::Mat turned;
      cv::transpose(in, turned);
      cv::flip(turned, out, -1);
      break;
    }
    default: in.copyTo(out); break;
  }
}

}  // namespace

GreyImage grey_at_logical_size(const CopiedFrame& frame, int logical_width, int logical_height,
                               std::vector<std::uint8_t> memory) {
  if (frame.width <= 0 || frame.height <= 0 || logical_width <= 0 || logical_height <= 0 ||
      frame.stride < static_cast<std::size_t>(frame.width) * 4 ||
      frame.stride * static_cast<std::size_t>(frame.height - 1) +
              static_cast<std::size_t>(frame.width) * 4 >
          frame.bytes.size()) {
    return {};
  }
  // A logical size far beyond the frame's is nonsense from the compositor (a scale below a
  // quarter): it would only make an image of that size out of nothing.
  if (std::int64_t{logical_width} * logical_height >
      std::int64_t{frame.width} * frame.height * 16) {
    return {};
  }
  // The daemon's one thread does the work; OpenCV's pool would only compete with it.
  cv::setNumThreads(0);
  const int transform = frame.transform >= 0 && frame.transform <= 7 ? frame.transform : 0;
  const bool quarter = transform % 2 == 1;
  // The reduced image is first made in the buffer's own orientation.
  const int width = quarter ? logical_height : logical_width;
  const int height = quarter ? logical_width : logical_height;
  const int code = frame.order == ByteOrder::Bgrx ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY;
  const cv::Mat source(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.bytes.data()), frame.stride);

  memory.resize(static_cast<std::size_t>(logical_width) * logical_height);
  cv::Mat out(logical_height, logical_width, CV_8UC1, memory.data());
  const bool direct = transform == 0 && !frame.y_invert;
  cv::Mat reduced = direct ? out : cv::Mat(height, width, CV_8UC1);

  if (width == frame.width && height == frame.height) {
    cv::cvtColor(source, reduced, code);
  } else if (frame.width % width == 0 && frame.height % height == 0) {
    // A whole number of device pixels to a logical one (scale 2, 3): each band of logical rows
    // is the mean of its own device rows, so the bands join without a seam.
    const int rows_per_row = frame.height / height;
    cv::Mat band;
    for (int row = 0; row < height; row += kBandRows) {
      const int rows = std::min(kBandRows, height - row);
      cv::cvtColor(source.rowRange(row * rows_per_row, (row + rows) * rows_per_row), band, code);
      cv::Mat into = reduced.rowRange(row, row + rows);
      cv::resize(band, into, into.size(), 0, 0, cv::INTER_AREA);
    }
  } else {
    cv::Mat grey;
    cv::cvtColor(source, grey, code);
    cv::resize(grey, reduced, reduced.size(), 0, 0, cv::INTER_AREA);
  }

  if (!direct) {
    cv::Mat upright_rows;
    if (frame.y_invert) {
      cv::flip(reduced, upright_rows, 0);
    } else {
      upright_rows = reduced;
    }
    turn_upright(upright_rows, transform, out);
  }
  // The operations above write into `out` where it already has their size and type; a copy
  // guards against one that made its own.
  if (out.data != memory.data()) {
    cv::Mat into(logical_height, logical_width, CV_8UC1, memory.data());
    out.copyTo(into);
  }
  return GreyImage{std::move(memory), logical_width, logical_height};
}

}  // namespace tarvik::vision
