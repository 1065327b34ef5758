#include "vision/detect.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/joined.h"
#include "vision/morphology.h"

namespace tarvik::vision {

namespace {

// Sizes are in logical pixels, measured on captures of GTK 3 (Adwaita), GTK 4 (libadwaita) and
// Chromium pages at scale 1.

// The smallest grey-level step that still outlines a control. libadwaita's button fill on its
// window background is a step of about 20; text anti-aliasing and gradients inside one surface
// stay below 10.
constexpr int kEdgeStep = 14;
// A check box is 14 pixels; icons are 16.
constexpr int kMinSide = 10;
// Taller boxes are panels, lists and text areas rather than one control.
constexpr int kMaxFrameHeight = 120;
// A box whose inside is less rectangular than this is a glyph or a round shape ("0", "o").
constexpr double kMinFill = 0.8;
// Of the outline just around a box's inside, the share in percent that must be edge for it to
// count as a frame when its inside is not rectangular.
constexpr int kMinFramed = 97;
// Unframed text and icons: a word or a short phrase, one line high. Longer lines are prose.
constexpr int kMaxLooseHeight = 40;
constexpr int kMaxLooseWidth = 240;
// Joins the glyphs of a word and the words of a phrase (word gaps are 3 to 5 pixels at 13 to
// 16 pixel fonts) without reaching the next line or a neighbouring control.
const cv::Size kJoinText{9, 3};
// Beyond this many shapes of a control's size a region is noise or texture, not controls: it is
// given up, rather than covered in labels, and the work stays bounded on any image. A full-screen
// spreadsheet at 1920x1080 shows about 1200 cells.
constexpr std::size_t kMaxCandidates = 2000;

struct Candidate {
  cv::Rect rect;  // in the working image
  bool frame = false;
};

GreyView view(const cv::Mat& grey) {
  return {grey.data, grey.cols, grey.rows, grey.step};
}

cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// Whether a hole that is not rectangular because the text inside reaches the border ("Apply" in
// a tight button, its descenders on the border's edge band) is a box all the same: the outline
// around the hole (`outline`, the bounding box of its contour) is edge all the way round, and
// the hole reaches into its four corners, a few pixels in past the rounding of a button's
// corners. A glyph's hole ("o" in large bold type) has a full outline too, but round corners.
bool framed(const cv::Mat& edges, const cv::Rect& outline) {
  constexpr int inset = 3;
  if (outline.width <= 2 * inset + 1 || outline.height <= 2 * inset + 1) return false;
  const cv::Mat box = edges(outline);
  const int right = box.cols - 1 - inset;
  const int bottom = box.rows - 1 - inset;
  if (box.at<std::uint8_t>(inset, inset) != 0 || box.at<std::uint8_t>(inset, right) != 0 ||
      box.at<std::uint8_t>(bottom, inset) != 0 || box.at<std::uint8_t>(bottom, right) != 0) {
    return false;
  }
  const int sides = cv::countNonZero(box.row(0)) + cv::countNonZero(box.row(box.rows - 1)) +
                    cv::countNonZero(box.col(0)) + cv::countNonZero(box.col(box.cols - 1));
  return sides * 100 >= 2 * (box.cols + box.rows) * kMinFramed;
}

// The parts of a binary image that hold all its shapes: runs of rows with something in them, each
// as wide as what its rows hold. No shape crosses an empty row, so the contours of the parts are
// those of the whole image, found without scanning its empty rows and columns. The parts come
// bottom first: findContours lists the shapes it meets last first, so the parts' shapes come out
// in the order the whole image gives them (the kept controls depend on it where sizes tie).
std::vector<cv::Rect> parts(const std::vector<RowSpan>& rows) {
  std::vector<cv::Rect> found;
  for (std::size_t y = 0; y < rows.size();) {
    if (rows[y].empty()) {
      ++y;
      continue;
    }
    const std::size_t top = y;
    int first = rows[y].first;
    int last = rows[y].last;
    for (; y < rows.size() && !rows[y].empty(); ++y) {
      first = std::min(first, rows[y].first);
      last = std::max(last, rows[y].last);
    }
    found.emplace_back(first, static_cast<int>(top), last - first + 1, static_cast<int>(y - top));
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// Outlines of shapes, and which of them are holes (the inner boundaries).
struct Shapes {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<bool> holes;
};

// Adds the shapes of `image` (a part of a larger one at `offset`) in the larger one's coordinates.
void add_shapes(const cv::Mat& image, cv::Point offset, Shapes& shapes) {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // Two levels: outer boundaries, and the holes in them.
  cv::findContours(image, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, offset);
  for (std::size_t i = 0; i < contours.size(); ++i) {
    shapes.contours.push_back(std::move(contours[i]));
    shapes.holes.push_back(hierarchy[i][3] >= 0);
  }
}

// The insides of closed outlines: a button's border or fill, a field, a check box.
void find_frames(const cv::Mat& edges, const std::vector<RowSpan>& rows,
                 std::vector<Candidate>& out) {
  Shapes shapes;
  for (const cv::Rect& r : parts(rows)) {
    // A hole's outline lies inside its part, and one smaller than this gives no frame below.
    if (r.width < kMinSide - 2 || r.height < kMinSide - 2) continue;
    add_shapes(edges(r), r.tl(), shapes);
  }
  const std::vector<std::vector<cv::Point>>& contours = shapes.contours;
  const int max_width = edges.cols;
  for (std::size_t i = 0; i < contours.size() && out.size() < kMaxCandidates; ++i) {
    if (!shapes.holes[i]) continue;  // an outer boundary; the frames are the holes
    cv::Rect inside = cv::boundingRect(contours[i]);
    // The edge band covers a pixel on either side of the control's outline.
    cv::Rect box(inside.x - 1, inside.y - 1, inside.width + 2, inside.height + 2);
    if (box.width < kMinSide || box.height < kMinSide || box.height > kMaxFrameHeight ||
        box.width > max_width + 2) {
      continue;
    }
    const double area = std::max(1, inside.width - 1) * std::max(1, inside.height - 1);
    if (cv::contourArea(contours[i]) < kMinFill * area && !framed(edges, inside)) continue;
    out.push_back({box, true});
  }
}

// Pieces of one line of text: side by side, mostly level, and closer than a word gap of their
// size. Large type (a heading) has gaps wider than the fixed join; this joins it into its line,
// so that it is left out as prose rather than labelled word by word.
std::vector<cv::Rect> join_lines(std::vector<cv::Rect> pieces) {
  std::sort(pieces.begin(), pieces.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  std::vector<bool> used(pieces.size(), false);
  std::vector<cv::Rect> lines;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (used[i]) continue;
    cv::Rect line = pieces[i];
    used[i] = true;
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      const cv::Rect& next = pieces[j];
      const int height = std::min(line.height, next.height);
      const int gap_limit = height * 6 / 10;
      if (next.x > line.x + line.width + gap_limit) {
        // Sorted by x: nothing further can join a line that ends here, unless the line grows.
        if (next.x > line.x + line.width + kMaxLooseHeight) break;
        continue;
      }
      // A piece that starts inside the line is held by it (an icon in a field), not next to it.
      if (used[j] || next.x < line.x + line.width - 2) continue;
      const int overlap = std::min(line.y + line.height, next.y + next.height) -
                          std::max(line.y, next.y);
      if (overlap * 10 < height * 6) continue;
      line |= next;
      used[j] = true;
    }
    lines.push_back(line);
  }
  return lines;
}

// Text and icons with no box around them: flat buttons, links, tool bar icons.
void find_loose(const cv::Mat& edges, const std::vector<RowSpan>& rows,
                std::vector<Candidate>& out) {
  // Two levels: every shape counts, also one inside another's hole, so an icon inside a framed
  // tool bar or field is still found.
  const std::vector<PixelRect> shapes = joined_shapes(
      edges.data, edges.step, edges.cols, rows, kJoinText.width / 2, kJoinText.height / 2);
  std::vector<cv::Rect> pieces;
  for (std::size_t i = 0; i < shapes.size() && pieces.size() < kMaxCandidates; ++i) {
    cv::Rect r(shapes[i].x, shapes[i].y, shapes[i].width, shapes[i].height);
    // Back to the shape's own size: the join grew it by half the kernel on each side.
    r.x += kJoinText.width / 2;
    r.width -= kJoinText.width - 1;
    r.y += kJoinText.height / 2;
    r.height -= kJoinText.height - 1;
    if (r.width < 1 || r.height < kMinSide || r.height > kMaxLooseHeight) continue;
    pieces.push_back(r);
  }
  for (const cv::Rect& r : join_lines(pieces)) {
    if (out.size() >= kMaxCandidates) break;
    if (r.width < kMinSide || r.width > kMaxLooseWidth) continue;
    out.push_back({r, false});
  }
}

// Frames from the smallest up: a frame gives way to a kept one that holds its centre (two
// outlines of one control), and to what it contains when that is one control filling most of it
// or several controls (a group box, a card, a tool bar). Then loose shapes, the largest first: one
// that holds a frame's centre is that frame's text or outline; one centred in another is part of it.
std::vector<cv::Rect> resolve(std::vector<Candidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.frame != b.frame) return a.frame;
                     return a.frame ? a.rect.area() < b.rect.area() : a.rect.area() > b.rect.area();
                   });
  std::vector<cv::Rect> frames;
  std::vector<cv::Rect> loose;
  for (const Candidate& c : candidates) {
    if (c.frame) {
      std::size_t held = 0;
      bool filled = false;
      bool inside = false;
      for (const cv::Rect& k : frames) {
        if (k.contains(centre(c.rect))) inside = true;
        if (c.rect.contains(centre(k))) {
          ++held;
          filled = filled || 2 * k.area() >= c.rect.area();
        }
      }
      if (!inside && !filled && held < 2) frames.push_back(c.rect);
      continue;
    }
    const bool labels_frame = std::any_of(frames.begin(), frames.end(), [&](const cv::Rect& k) {
      return c.rect.contains(centre(k));
    });
    const bool part = std::any_of(loose.begin(), loose.end(), [&](const cv::Rect& k) {
      return k.contains(centre(c.rect)) || c.rect.contains(centre(k));
    });
    if (!labels_frame && !part) loose.push_back(c.rect);
  }
  frames.insert(frames.end(), loose.begin(), loose.end());
  return frames;
}

// Searches one region of a colour (red, green, blue, alpha) or grey image, reduced to logical
// pixels.
void detect_region(const cv::Mat& image, const cv::Rect& area, double scale,
                   Detection& detection) {
  // Edges are marked on the grey image as given when it is already at logical size, where a
  // region's border has its neighbours beyond; otherwise on the region's own grey copy.
  cv::Mat gray;
  cv::Rect within = area;
  if (image.channels() == 4) {
    cv::cvtColor(image(area), gray, cv::COLOR_RGBA2GRAY);
    within = cv::Rect(0, 0, area.width, area.height);
  } else {
    gray = image;
  }
  if (std::abs(scale - 1.0) > 0.01) {
    const cv::Size logical(std::max(1, static_cast<int>(std::lround(area.width / scale))),
                           std::max(1, static_cast<int>(std::lround(area.height / scale))));
    cv::Mat small;
    cv::resize(gray(within), small, logical, 0, 0, cv::INTER_AREA);
    gray = small;
    within = cv::Rect(0, 0, small.cols, small.rows);
  }
  cv::Mat edges(within.size(), CV_8UC1);
  std::vector<RowSpan> rows;
  mark_edges(view(gray), {within.x, within.y, within.width, within.height}, kEdgeStep, edges.data,
             edges.step, rows);

  std::vector<Candidate> candidates;
  find_frames(edges, rows, candidates);
  if (candidates.size() < kMaxCandidates) find_loose(edges, rows, candidates);
  detection.candidates += candidates.size();
  if (candidates.size() >= kMaxCandidates) {
    ++detection.textured;
    return;
  }
  const std::vector<cv::Rect> kept = resolve(candidates);

  const double fx = static_cast<double>(area.width) / edges.cols;
  const double fy = static_cast<double>(area.height) / edges.rows;
  for (const cv::Rect& r : kept) {
    const int x0 = area.x + static_cast<int>(std::lround(r.x * fx));
    const int y0 = area.y + static_cast<int>(std::lround(r.y * fy));
    const int x1 = area.x + static_cast<int>(std::lround((r.x + r.width) * fx));
    const int y1 = area.y + static_cast<int>(std::lround((r.y + r.height) * fy));
    const cv::Rect clipped = cv::Rect(x0, y0, x1 - x0, y1 - y0) & area;
    if (clipped.width > 0 && clipped.height > 0) {
      detection.controls.push_back({clipped.x, clipped.y, clipped.width, clipped.height});
    }
  }
}

Detection detect_in(const cv::Mat& image, std::span<const PixelRect> regions,
                    const DetectOptions& options) {
  Detection detection;
  // The daemon's one thread does the work; OpenCV's pool would only compete with it.
  cv::setNumThreads(0);
  const double scale = options.scale > 0.0 ? options.scale : 1.0;
  const cv::Rect bounds(0, 0, image.cols, image.rows);
  for (const PixelRect& region : regions) {
    const cv::Rect area = cv::Rect(region.x, region.y, region.width, region.height) & bounds;
    if (area.width < kMinSide || area.height < kMinSide) continue;
    detect_region(image, area, scale, detection);
  }
  std::sort(detection.controls.begin(), detection.controls.end(),
            [](const PixelRect& a, const PixelRect& b) {
              return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
  if (detection.controls.size() > options.max_results) {
    detection.controls.resize(options.max_results);
    detection.truncated = true;
  }
  return detection;
}

}  // namespace

Detection detect_controls(const ImageView& image, std::span<const PixelRect> regions,
                          const DetectOptions& options) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 4) {
    return {};
  }
  const cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels),
                     image.stride);
  return detect_in(rgba, regions, options);
}

Detection detect_controls(const GreyView& image, std::span<const PixelRect> regions,
                          const DetectOptions& options) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width)) {
    return {};
  }
  const cv::Mat grey(image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.pixels),
                     image.stride);
  return detect_in(grey, regions, options);
}

}  // namespace tarvik::vision
