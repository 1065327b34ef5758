// Finding controls in a screen capture: full screens made of the tests' stored captures of real
// windows, at 1920x1080 (scale 1) and 3840x2160 (scale 2), and images with nothing to find.
// The detector runs on the daemon's one thread; run this with one core to match:
//   taskset -c 0 build/bench/vision_bench
// The grey image and the search are also measured against the code they replaced, kept below in
// `before` only as the baseline, in the same run; the search's benchmarks refuse to run when the
// two find different controls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../tests/vision/capture_file.h"
#include "vision/detect.h"
#include "vision/grey.h"
#include "wlroots/screencopy.h"

namespace tarvik::vision {
namespace {

using testing::Rgba;

const std::string kCaptures = TARVIK_SOURCE_DIR "/tests/vision";

// The calculator beside the article page, each window's half of a 1920x1080 screen.
Rgba screen(int factor) {
  const Rgba calculator = testing::read_png(kCaptures + "/gtk4-calculator.png");
  const Rgba article = testing::read_png(kCaptures + "/chromium-article.png");
  Rgba out = testing::tile(calculator, 1920, 1080);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 960; x < 1920; ++x) {
      const std::uint8_t* from =
          &article.pixels[(static_cast<std::size_t>(y % article.height) * article.width +
                           (x - 960) % article.width) * 4];
      std::copy(from, from + 4, &out.pixels[(static_cast<std::size_t>(y) * 1920 + x) * 4]);
    }
  }
  return factor == 1 ? out : testing::enlarge(out, factor);
}

Rgba noise(int width, int height, int block) {
  Rgba out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::minstd_rand random(7);
  std::vector<std::uint8_t> shades(static_cast<std::size_t>(width / block + 1) * (height / block + 1));
  for (auto& s : shades) s = static_cast<std::uint8_t>(random() & 0xff);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = shades[static_cast<std::size_t>(y / block) * (width / block + 1) + x / block];
      std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return out;
}

void run(benchmark::State& state, const Rgba& image, double scale) {
  const std::vector<PixelRect> regions{{0, 0, image.width, image.height}};
  Detection detection;
  for (auto _ : state) {
    detection = detect_controls(image.view(), regions, {.scale = scale});
    benchmark::DoNotOptimize(detection);
  }
  state.counters["found"] = static_cast<double>(detection.controls.size());
  state.counters["candidates"] = static_cast<double>(detection.candidates);
}

void BM_Screen1080(benchmark::State& state) {
  static const Rgba image = screen(1);
  run(state, image, 1.0);
}
void BM_Screen2160Scale2(benchmark::State& state) {
  static const Rgba image = screen(2);
  run(state, image, 2.0);
}
void BM_PixelNoise1080(benchmark::State& state) {
  static const Rgba image = noise(1920, 1080, 1);
  run(state, image, 1.0);
}
void BM_BlockNoise1080(benchmark::State& state) {
  static const Rgba image = noise(1920, 1080, 16);
  run(state, image, 1.0);
}
void BM_BlockNoise2160Scale2(benchmark::State& state) {
  static const Rgba image = noise(3840, 2160, 32);
  run(state, image, 2.0);
}
// One shade, and at scale 1: nothing to shrink first, the most pixels to look at.
void BM_Flat2160Scale1(benchmark::State& state) {
  static const Rgba image = noise(3840, 2160, 4096);
  run(state, image, 1.0);
}

// From the compositor's copy (blue, green, red, padding) to the controls, as the daemon reads a
// capture: the colour image the lens uses, searched after it is made grey and reduced (`colour`),
// against the grey image made at logical size straight from the copy (`grey`). Memory is reused
// from one capture to the next, as in the daemon.
std::vector<std::uint8_t> as_copied(const Rgba& image) {
  std::vector<std::uint8_t> copied(image.pixels);
  for (std::size_t i = 0; i + 3 < copied.size(); i += 4) std::swap(copied[i], copied[i + 2]);
  return copied;
}

void read_and_search(benchmark::State& state, const Rgba& image, int scale, bool grey) {
  const std::vector<std::uint8_t> copied = as_copied(image);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  const int logical_width = image.width / scale;
  const int logical_height = image.height / scale;
  std::vector<std::uint8_t> memory;
  Detection detection;
  for (auto _ : state) {
    if (grey) {
      GreyImage reduced = grey_at_logical_size(
          {copied, image.width, image.height, stride, ByteOrder::Bgrx, false, 0}, logical_width,
          logical_height, std::move(memory));
      const std::vector<PixelRect> regions{{0, 0, logical_width, logical_height}};
      detection = detect_controls(
          GreyView{reduced.pixels.data(), reduced.width, reduced.height,
                   static_cast<std::size_t>(reduced.width)},
          regions);
      memory = std::move(reduced.pixels);
    } else {
      auto rgba = convert_capture(copied, shm_format::xrgb8888, image.width, image.height,
                                  stride, false, std::move(memory));
      const std::vector<PixelRect> regions{{0, 0, image.width, image.height}};
      detection = detect_controls(ImageView{rgba->data(), image.width, image.height, stride},
                                  regions, {.scale = static_cast<double>(scale)});
      memory = std::move(*rgba);
    }
    benchmark::DoNotOptimize(detection);
  }
  state.counters["found"] = static_cast<double>(detection.controls.size());
}

void BM_CopyToControls1080(benchmark::State& state) {
  static const Rgba image = screen(1);
  read_and_search(state, image, 1, state.range(0) == 1);
}
void BM_CopyToControls2160Scale2(benchmark::State& state) {
  static const Rgba image = screen(2);
  read_and_search(state, image, 2, state.range(0) == 1);
}

// The daemon's request at scale 2 on a 2560x1440 output: the GTK 3 window of buttons beside
// the calculator's keypad, each in half of the 1280x720 logical screen, from the compositor's
// copy to a grey image, and the search of both windows in it. Each step side by side with the
// code it replaced (`before`, kept here only as the baseline), in the same run.
Rgba two_windows() {
  const Rgba buttons = testing::read_png(kCaptures + "/gtk3.png");
  const Rgba calculator = testing::read_png(kCaptures + "/gtk4-calculator.png");
  Rgba out = buttons;
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* from = &calculator.pixels[(static_cast<std::size_t>(y) * calculator.width +
                                                   320) * 4];
    std::copy(from, from + 640 * 4,
              &out.pixels[(static_cast<std::size_t>(y) * out.width + 640) * 4]);
  }
  return out;
}

namespace before {

// Grey at logical size as it was made until December 2026: each band of 16 logical rows
// converted to grey at device size, then reduced with INTER_AREA (upright frames only).
GreyImage grey_at_logical_size(const CopiedFrame& frame, int width, int height,
                               std::vector<std::uint8_t> memory) {
  constexpr int kBandRows = 16;
  const cv::Mat source(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.bytes.data()), frame.stride);
  memory.resize(static_cast<std::size_t>(width) * height);
  cv::Mat out(height, width, CV_8UC1, memory.data());
  const int rows_per_row = frame.height / height;
  const int code = frame.order == ByteOrder::Bgrx ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY;
  cv::Mat band;
  for (int row = 0; row < height; row += kBandRows) {
    const int rows = std::min(kBandRows, height - row);
    cv::cvtColor(source.rowRange(row * rows_per_row, (row + rows) * rows_per_row), band, code);
    cv::Mat into = out.rowRange(row, row + rows);
    cv::resize(band, into, into.size(), 0, 0, cv::INTER_AREA);
  }
  return GreyImage{std::move(memory), width, height};
}

// The search as it was until December 2026, for grey images at logical size.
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

void detect_region(const cv::Mat& image, const cv::Rect& area, double /*scale*/,
                   Detection& detection) {
  const cv::Mat gray = image(area);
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

Detection detect_controls(const cv::Mat& image, std::span<const PixelRect> regions,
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


}  // namespace before

// Arg 0: the code before; 1: today's.
void BM_GreyFromCopy(benchmark::State& state) {
  static const Rgba logical = two_windows();
  const int scale = static_cast<int>(state.range(0));
  const Rgba image = testing::enlarge(logical, scale);
  const std::vector<std::uint8_t> copied = as_copied(image);
  const CopiedFrame frame{copied, image.width, image.height,
                          static_cast<std::size_t>(image.width) * 4, ByteOrder::Bgrx, false, 0};
  const bool today = state.range(1) == 1;
  std::vector<std::uint8_t> memory;
  for (auto _ : state) {
    GreyImage grey = today ? grey_at_logical_size(frame, logical.width, logical.height,
                                                  std::move(memory))
                           : before::grey_at_logical_size(frame, logical.width, logical.height,
                                                          std::move(memory));
    benchmark::DoNotOptimize(grey.pixels.data());
    memory = std::move(grey.pixels);
  }
  // How far the one rounding of today's code is from the two of the code before, on coloured
  // noise (on the enlarged windows, where a logical pixel's device pixels are alike, they agree).
  std::vector<std::uint8_t> colours(copied.size());
  std::minstd_rand random(5);
  for (auto& c : colours) c = static_cast<std::uint8_t>(random());
  const CopiedFrame noisy{colours, frame.width, frame.height, frame.stride, ByteOrder::Bgrx, false,
                          0};
  const GreyImage one = grey_at_logical_size(noisy, logical.width, logical.height);
  const GreyImage two = before::grey_at_logical_size(noisy, logical.width, logical.height, {});
  int most = 0;
  for (std::size_t i = 0; i < one.pixels.size(); ++i) {
    most = std::max(most, std::abs(one.pixels[i] - two.pixels[i]));
  }
  state.counters["most_apart"] = most;
}

GreyImage grey_of(const Rgba& image) {
  const CopiedFrame frame{image.pixels, image.width, image.height,
                          static_cast<std::size_t>(image.width) * 4, ByteOrder::Rgbx, false, 0};
  return grey_at_logical_size(frame, image.width, image.height);
}

GreyView view_of(const GreyImage& grey) {
  return {grey.pixels.data(), grey.width, grey.height, static_cast<std::size_t>(grey.width)};
}

// Where today's search and the one before disagree on the stored captures, whole and in parts
// (a region's edge is where reading beyond it matters), and on noise; empty when nowhere.
std::string disagreement() {
  std::vector<std::pair<std::string, Rgba>> images;
  for (const char* name : {"gtk3", "gtk4-calculator", "chromium-page", "chromium-article",
                           "chromium-settings", "firefox-page"}) {
    images.emplace_back(name, testing::read_png(kCaptures + "/" + name + ".png"));
  }
  images.emplace_back("two windows", two_windows());
  images.emplace_back("pixel noise", noise(1280, 720, 1));
  images.emplace_back("block noise", noise(1280, 720, 16));
  for (const auto& [name, image] : images) {
    const GreyImage grey = grey_of(image);
    const std::vector<std::vector<PixelRect>> cases{
        {{0, 0, image.width, image.height}},
        {{0, 0, 640, 720}, {640, 0, 640, 720}},
        {{300, 465, 280, 255}, {7, 3, 401, 333}, {1000, 100, 279, 619}},
    };
    for (const auto& regions : cases) {
      const Detection a = before::detect_controls(
          cv::Mat(grey.height, grey.width, CV_8UC1, const_cast<std::uint8_t*>(grey.pixels.data())),
          regions, {});
      const Detection b = detect_controls(view_of(grey), regions);
      if (a.controls != b.controls || a.candidates != b.candidates ||
          a.textured != b.textured || a.truncated != b.truncated) {
        return name + " differs: " + std::to_string(a.controls.size()) + " controls and " +
               std::to_string(a.candidates) + " candidates before, " +
               std::to_string(b.controls.size()) + " and " + std::to_string(b.candidates) +
               " today, in " + std::to_string(regions.size()) + " regions";
      }
    }
  }
  return {};
}

// The search in a grey image at logical size. Arg 0: the code before; 1: today's, which must find
// exactly the same.
void search(benchmark::State& state, const GreyImage& grey, const std::vector<PixelRect>& regions) {
  static const std::string differs = disagreement();
  if (!differs.empty()) {
    state.SkipWithError(differs.c_str());
    return;
  }
  const cv::Mat mat(grey.height, grey.width, CV_8UC1,
                    const_cast<std::uint8_t*>(grey.pixels.data()));
  const bool today = state.range(0) == 1;
  Detection detection;
  for (auto _ : state) {
    detection = today ? detect_controls(view_of(grey), regions)
                      : before::detect_controls(mat, regions, {});
    benchmark::DoNotOptimize(detection);
  }
  state.counters["found"] = static_cast<double>(detection.controls.size());
}

void BM_SearchTwoWindows(benchmark::State& state) {
  static const GreyImage grey = grey_of(two_windows());
  search(state, grey, {{0, 0, 640, 720}, {640, 0, 640, 720}});
}
// A page of prose with links and buttons: many lines of text, each a run of rows of its own.
void BM_SearchArticle(benchmark::State& state) {
  static const GreyImage grey = grey_of(testing::read_png(kCaptures + "/chromium-article.png"));
  search(state, grey, {{0, 0, grey.width, grey.height}});
}

// A whole request's computing at scale 2 on 2560x1440: the grey image from the copy, then the
// search of the two windows. Arg 0: the code before; 1: today's.
void BM_RequestTwoWindows2560Scale2(benchmark::State& state) {
  static const Rgba logical = two_windows();
  static const std::vector<std::uint8_t> copied = as_copied(testing::enlarge(logical, 2));
  const CopiedFrame frame{copied, logical.width * 2, logical.height * 2,
                          static_cast<std::size_t>(logical.width) * 8, ByteOrder::Bgrx, false, 0};
  const std::vector<PixelRect> regions{{0, 0, 640, 720}, {640, 0, 640, 720}};
  const bool today = state.range(0) == 1;
  std::vector<std::uint8_t> memory;
  Detection detection;
  for (auto _ : state) {
    if (today) {
      GreyImage grey =
          grey_at_logical_size(frame, logical.width, logical.height, std::move(memory));
      detection = detect_controls(view_of(grey), regions);
      memory = std::move(grey.pixels);
    } else {
      GreyImage grey =
          before::grey_at_logical_size(frame, logical.width, logical.height, std::move(memory));
      detection = before::detect_controls(
          cv::Mat(grey.height, grey.width, CV_8UC1, grey.pixels.data()), regions, {});
      memory = std::move(grey.pixels);
    }
    benchmark::DoNotOptimize(detection);
  }
  state.counters["found"] = static_cast<double>(detection.controls.size());
}

BENCHMARK(BM_Screen1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screen2160Scale2)->Unit(benchmark::kMillisecond);
// Pixel noise, and blocks of a check box's size: frames everywhere.
BENCHMARK(BM_PixelNoise1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockNoise1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockNoise2160Scale2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flat2160Scale1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyFromCopy)
    ->ArgNames({"scale", "today"})
    ->ArgsProduct({{2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWindows)->ArgName("today")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchArticle)->ArgName("today")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestTwoWindows2560Scale2)
    ->ArgName("today")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToControls1080)->ArgName("grey")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToControls2160Scale2)
    ->ArgName("grey")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::vision
