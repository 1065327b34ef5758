#include "vision/detect.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

// The insides of closed outlines: a button's border or fill, a field, a check box.
void find_frames(const cv::Mat& edges, std::vector<Candidate>& out) {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(edges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  const int max_width = edges.cols;
  for (std::size_t i = 0; i < contours.size() && out.size() < kMaxCandidates; ++i) {
    if (hierarchy[i][3] < 0) continue;  // an outer boundary; the frames are the holes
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
void find_loose(const cv::Mat& edges, std::vector<Candidate>& out) {
  cv::Mat joined;
  cv::dilate(edges, joined, cv::getStructuringElement(cv::MORPH_RECT, kJoinText));
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // Two levels: every outer boundary is on the first, also those inside another shape's hole,
  // so an icon inside a framed tool bar or field is still found.
  cv::findContours(joined, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  std::vector<cv::Rect> pieces;
  for (std::size_t i = 0; i < contours.size() && pieces.size() < kMaxCandidates; ++i) {
    if (hierarchy[i][3] >= 0) continue;
    cv::Rect r = cv::boundingRect(contours[i]);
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
  cv::Mat gray;
  if (image.channels() == 4) {
    cv::cvtColor(image(area), gray, cv::COLOR_RGBA2GRAY);
  } else {
    gray = image(area);
  }
  if (std::abs(scale - 1.0) > 0.01) {
    const cv::Size logical(std::max(1, static_cast<int>(std::lround(area.width / scale))),
                           std::max(1, static_cast<int>(std::lround(area.height / scale))));
    cv::Mat small;
    cv::resize(gray, small, logical, 0, 0, cv::INTER_AREA);
    gray = small;
  }
  cv::Mat gradient;
  cv::morphologyEx(gray, gradient, cv::MORPH_GRADIENT,
                   cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::Mat edges;
  cv::threshold(gradient, edges, kEdgeStep - 1, 255, cv::THRESH_BINARY);

  std::vector<Candidate> candidates;
  find_frames(edges, candidates);
  if (candidates.size() < kMaxCandidates) find_loose(edges, candidates);
  detection.candidates += candidates.size();
  if (candidates.size() >= kMaxCandidates) {
    ++detection.textured;
    return;
  }
  const std::vector<cv::Rect> kept = resolve(candidates);

  const double fx = static_cast<double>(area.width) / gray.cols;
  const double fy = static_cast<double>(area.height) / gray.rows;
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
