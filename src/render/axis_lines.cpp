#include "render/axis_lines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace tarvik {

namespace {

// cairo keeps device coordinates in 24.8 fixed point; lines beyond this are left to it.
constexpr float coordinate_limit = 4e6f;

bool whole(float v) { return std::isfinite(v) && std::fabs(v) <= coordinate_limit && std::floor(v) == v; }

bool disjoint(std::vector<AxisLines::Line>& lines) {
  std::sort(lines.begin(), lines.end(),
            [](const AxisLines::Line& a, const AxisLines::Line& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].first < lines[i - 1].last) return false;
  }
  return true;
}

// The pixels the rasteriser leaves around one crossing of a vertical and a horizontal line (or
// along one line alone), on a small canvas holding `under` everywhere, with both lines' positions
// within their first pixel kept: what they leave on the frame wherever the pixel under them is
// `under`.
class Cases {
 public:
  explicit Cases(const AxisLines& lines) : lines_(lines) {}

  // The pixel at column k of vertical line v's width (nullptr: none) and row m of horizontal
  // line h's width (nullptr: none) over `under`.
  std::uint32_t value(const AxisLines::Line* v, std::int64_t k, const AxisLines::Line* h,
                      std::int64_t m, std::uint32_t under) {
    const std::uint32_t vertical = v != nullptr ? position(*v) : ~0u;
    const std::uint32_t horizontal = h != nullptr ? position(*h) : ~0u;
    if (last_ == nullptr || last_->vertical != vertical || last_->horizontal != horizontal ||
        last_->under != under) {
      last_ = nullptr;
      for (AxisLines::Answer& a : lines_.answers) {
        if (a.vertical == vertical && a.horizontal == horizontal && a.under == under) last_ = &a;
      }
      if (last_ == nullptr) last_ = &ask(vertical, horizontal, v, h, under);
    }
    return last_->pixels[static_cast<std::size_t>((h != nullptr ? m + 1 : 1) * last_->columns +
                                                  (v != nullptr ? k + 1 : 1))];
  }

 private:
  static std::uint32_t position(const AxisLines::Line& line) {
    return std::bit_cast<std::uint32_t>(line.centre - static_cast<float>(line.first));
  }

  AxisLines::Answer& ask(std::uint32_t vertical, std::uint32_t horizontal,
                         const AxisLines::Line* v, const AxisLines::Line* h, std::uint32_t under) {
    // A pixel of margin on every side, so that lines run past the pixels that are read.
    const std::int64_t columns = (v != nullptr ? v->last - v->first : 1) + 2;
    const std::int64_t rows = (h != nullptr ? h->last - h->first : 1) + 2;
    AxisLines::Answer a{vertical, horizontal, under, columns,
                        std::vector<std::uint32_t>(static_cast<std::size_t>(columns * rows), under)};
    auto canvas = Canvas::create(static_cast<std::uint32_t>(columns),
                                 static_cast<std::uint32_t>(rows), Canvas::Start::Undefined);
    if (canvas) {
      store_box(*canvas, canvas->bounds(), under);
      std::vector<Segment> path;
      const auto far = static_cast<float>(std::max(columns, rows) + 2);
      if (v != nullptr) {
        const float x = v->centre - static_cast<float>(v->first) + 1;
        path.push_back({x, -far, x, far});
      }
      if (h != nullptr) {
        const float y = h->centre - static_cast<float>(h->first) + 1;
        path.push_back({-far, y, far, y});
      }
      stroke_segments(*canvas, path, lines_.color, lines_.width);
      std::memcpy(a.pixels.data(), canvas->pixels().data(), a.pixels.size() * 4);
    }
    lines_.answers.push_back(std::move(a));
    return lines_.answers.back();
  }

  const AxisLines& lines_;
  AxisLines::Answer* last_ = nullptr;
};

}  // namespace

std::optional<AxisLines> axis_lines(std::span<const Segment> segments, Color color,
                                    float line_width) {
  if (!(line_width > 0) || !std::isfinite(line_width) || line_width > 64) return std::nullopt;
  AxisLines lines;
  lines.color = color;
  lines.width = line_width;
  const float half = line_width / 2;
  for (const Segment& s : segments) {
    if (!(std::fabs(s.x0) <= coordinate_limit && std::fabs(s.y0) <= coordinate_limit &&
          std::fabs(s.x1) <= coordinate_limit && std::fabs(s.y1) <= coordinate_limit)) {
      continue;  // what stroke_segments leaves out
    }
    const bool vertical = s.x0 == s.x1;
    const bool horizontal = s.y0 == s.y1;
    if (vertical && horizontal) continue;  // butt caps: nothing at all
    if (!vertical && !horizontal) return std::nullopt;
    const float centre = vertical ? s.x0 : s.y0;
    const float a = vertical ? s.y0 : s.x0;
    const float b = vertical ? s.y1 : s.x1;
    if (!whole(a) || !whole(b)) return std::nullopt;
    AxisLines::Line line{centre, static_cast<std::int64_t>(std::min(a, b)),
                         static_cast<std::int64_t>(std::max(a, b)),
                         static_cast<std::int64_t>(std::floor(centre - half)),
                         static_cast<std::int64_t>(std::ceil(centre + half))};
    (vertical ? lines.vertical : lines.horizontal).push_back(line);
  }
  if (!disjoint(lines.vertical) || !disjoint(lines.horizontal)) return std::nullopt;
  return lines;
}

void draw_axis_lines(Canvas& canvas, const AxisLines& lines, const PixelBox& clip) {
  const PixelBox area = clip.intersection(canvas.bounds());
  if (area.empty() || lines.color.a == 0) return;
  const std::int64_t width = canvas.width();
  std::uint8_t* bytes = canvas.pixels().data();
  Cases cases(lines);
  // Which horizontal line's width covers each row of the area (rows of no line: none).
  std::vector<const AxisLines::Line*> row_line(static_cast<std::size_t>(area.y1 - area.y0));
  for (const AxisLines::Line& h : lines.horizontal) {
    for (std::int64_t r = std::max(h.first, area.y0); r < std::min(h.last, area.y1); ++r) {
      row_line[static_cast<std::size_t>(r - area.y0)] = &h;
    }
  }
  std::vector<const AxisLines::Line*> column_line(static_cast<std::size_t>(area.x1 - area.x0));
  for (const AxisLines::Line& v : lines.vertical) {
    for (std::int64_t c = std::max(v.first, area.x0); c < std::min(v.last, area.x1); ++c) {
      column_line[static_cast<std::size_t>(c - area.x0)] = &v;
    }
  }
  const auto put = [&](std::int64_t x, std::int64_t y, const AxisLines::Line* v,
                       const AxisLines::Line* h) {
    std::uint8_t* p = bytes + (y * width + x) * 4;
    std::uint32_t under = 0;
    std::memcpy(&under, p, 4);
    const std::uint32_t value = cases.value(v, v != nullptr ? x - v->first : 0, h,
                                            h != nullptr ? y - h->first : 0, under);
    std::memcpy(p, &value, 4);
  };
  // Vertical lines where no horizontal line crosses them, a column at a time: one stream of
  // equally spaced pixels, which the processor fetches ahead, where going across the rows
  // would miss the cache at every line.
  const auto crossed = [&](std::int64_t x, std::int64_t y) {
    const AxisLines::Line* h = row_line[static_cast<std::size_t>(y - area.y0)];
    return h != nullptr && x >= h->from && x < h->to;
  };
  // Along a column of a line (or a row away from crossings) the pixel under it changes only
  // from one cell to the next: the answer for the last value under it is kept.
  for (const AxisLines::Line& v : lines.vertical) {
    for (std::int64_t x = std::max(v.first, area.x0); x < std::min(v.last, area.x1); ++x) {
      std::uint32_t last_under = 0;
      std::uint32_t last_value = 0;
      bool known = false;
      for (std::int64_t y = std::max(v.from, area.y0); y < std::min(v.to, area.y1); ++y) {
        if (crossed(x, y)) continue;
        std::uint8_t* p = bytes + (y * width + x) * 4;
        std::uint32_t under = 0;
        std::memcpy(&under, p, 4);
        if (!known || under != last_under) {
          last_value = cases.value(&v, x - v.first, nullptr, 0, under);
          last_under = under;
          known = true;
        }
        std::memcpy(p, &last_value, 4);
      }
    }
  }
  // Rows of horizontal lines, crossings included.
  for (std::int64_t y = area.y0; y < area.y1; ++y) {
    const AxisLines::Line* h = row_line[static_cast<std::size_t>(y - area.y0)];
    if (h == nullptr) continue;
    std::uint32_t last_under = 0;
    std::uint32_t last_value = 0;
    bool known = false;
    for (std::int64_t x = std::max(h->from, area.x0); x < std::min(h->to, area.x1); ++x) {
      const AxisLines::Line* v = column_line[static_cast<std::size_t>(x - area.x0)];
      if (v != nullptr && (y < v->from || y >= v->to)) v = nullptr;
      if (v != nullptr) {
        put(x, y, v, h);
        known = false;
        continue;
      }
      std::uint8_t* p = bytes + (y * width + x) * 4;
      std::uint32_t under = 0;
      std::memcpy(&under, p, 4);
      if (!known || under != last_under) {
        last_value = cases.value(nullptr, 0, h, y - h->first, under);
        last_under = under;
        known = true;
      }
      std::memcpy(p, &last_value, 4);
    }
  }
  canvas.mark_dirty();
}

void stroke_lines(Canvas& canvas, std::span<const Segment> segments, Color color,
                  float line_width) {
  auto found = color.a == 0 ? std::nullopt : axis_lines(segments, color, line_width);
  if (!found) {
    stroke_segments(canvas, segments, color, line_width);
    return;
  }
  Scene* scene = canvas.scene();
  if (scene == nullptr) {
    draw_axis_lines(canvas, *found, canvas.bounds());
    return;
  }
  // Items as stroke_segments leaves them: one per line, so that a frame adding or dropping a
  // line damages that line alone.
  const PixelBox bounds = canvas.bounds();
  std::vector<std::pair<PixelBox, std::uint64_t>> pieces;
  PixelBox all{0, 0, 0, 0};
  const float half = line_width / 2;
  for (const Segment& s : segments) {
    if (s.x0 == s.x1 && s.y0 == s.y1) continue;
    const PixelBox box =
        pixel_box(std::min(s.x0, s.x1) - half - 1, std::min(s.y0, s.y1) - half - 1,
                  std::fabs(s.x1 - s.x0) + line_width + 2, std::fabs(s.y1 - s.y0) + line_width + 2)
            .intersection(bounds);
    if (box.empty()) continue;
    if (pieces.empty()) all = box;
    all.include(box);
    pieces.emplace_back(box, segment_key(color, line_width, s));
  }
  if (pieces.empty()) return;
  auto lines = std::make_shared<const AxisLines>(std::move(*found));
  scene->direct(all, [lines](Canvas& c, const PixelBox& clip) { draw_axis_lines(c, *lines, clip); });
  for (const auto& [box, key] : pieces) scene->item(box, key);
}

}  // namespace tarvik
