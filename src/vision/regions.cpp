#include "vision/regions.h"

#include <algorithm>
#include <cstdint>

namespace tarvik::vision {

namespace {

// Cut `piece` by `cover` into up to four bands: above, below, and left and right of it between
// those. Appends what is left of `piece`.
void cut(const Rect& piece, const Rect& cover, std::vector<Rect>& out) {
  const std::uint64_t px1 = std::uint64_t{piece.x} + piece.width;
  const std::uint64_t py1 = std::uint64_t{piece.y} + piece.height;
  const std::uint64_t cx1 = std::uint64_t{cover.x} + cover.width;
  const std::uint64_t cy1 = std::uint64_t{cover.y} + cover.height;
  const std::uint64_t x0 = std::max(piece.x, cover.x);
  const std::uint64_t y0 = std::max(piece.y, cover.y);
  const std::uint64_t x1 = std::min(px1, cx1);
  const std::uint64_t y1 = std::min(py1, cy1);
  if (x1 <= x0 || y1 <= y0) {
    out.push_back(piece);
    return;
  }
  const auto rect = [](std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b) {
    return Rect{static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(t),
                static_cast<std::uint32_t>(r - l), static_cast<std::uint32_t>(b - t)};
  };
  if (y0 > piece.y) out.push_back(rect(piece.x, piece.y, px1, y0));
  if (py1 > y1) out.push_back(rect(piece.x, y1, px1, py1));
  if (x0 > piece.x) out.push_back(rect(piece.x, y0, x0, y1));
  if (px1 > x1) out.push_back(rect(x1, y0, px1, y1));
}

}  // namespace

std::vector<Rect> visible_parts(const Rect& area, std::span<const Rect> above) {
  std::vector<Rect> parts;
  if (area.width == 0 || area.height == 0) return parts;
  parts.push_back(area);
  for (const Rect& cover : above) {
    if (cover.width == 0 || cover.height == 0) continue;
    std::vector<Rect> left;
    for (const Rect& piece : parts) cut(piece, cover, left);
    parts = std::move(left);
  }
  return parts;
}

std::size_t drop_pointer(std::vector<PixelRect>& controls, int x, int y, int size) {
  // The sprite's drawn shape starts a pixel or two before its hot spot (its outline), and the
  // detector's box around it adds one more.
  constexpr int kSlack = 3;
  const int left = x - kSlack;
  const int top = y - kSlack;
  const int right = x + size;
  const int bottom = y + size;
  const auto before = controls.size();
  std::erase_if(controls, [&](const PixelRect& r) {
    return r.x >= left && r.y >= top && r.x + r.width <= right && r.y + r.height <= bottom;
  });
  return before - controls.size();
}

}  // namespace tarvik::vision
