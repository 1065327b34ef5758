#include "wayland/pointer_warp.h"

#include <algorithm>

namespace tarvik {

namespace {

constexpr std::uint64_t kExtent = std::uint64_t{1} << 31;
// Wider boxes would lose the exactness of the product (53 bits of a double).
constexpr std::int64_t kMaxSpan = std::int64_t{1} << 21;

// The smallest step count whose scaled position is not short of `offset`: offset * 2^31 /
// span rounded up.
std::uint32_t scaled(std::int64_t offset, std::int64_t span) {
  const auto numerator = static_cast<std::uint64_t>(offset) * kExtent;
  const auto denominator = static_cast<std::uint64_t>(span);
  return static_cast<std::uint32_t>((numerator + denominator - 1) / denominator);
}

}  // namespace

std::optional<LayoutBox> layout_box(std::span<const OutputRecord> outputs) {
  if (outputs.empty()) return std::nullopt;
  std::int64_t left = outputs.front().x;
  std::int64_t top = outputs.front().y;
  std::int64_t right = left;
  std::int64_t bottom = top;
  for (const OutputRecord& output : outputs) {
    left = std::min<std::int64_t>(left, output.x);
    top = std::min<std::int64_t>(top, output.y);
    right = std::max(right, std::int64_t{output.x} + output.width);
    bottom = std::max(bottom, std::int64_t{output.y} + output.height);
  }
  return LayoutBox{left, top, right - left, bottom - top};
}

std::optional<AbsoluteMotion> absolute_motion(const LayoutBox& box, std::int64_t x,
                                              std::int64_t y) {
  if (box.width <= 0 || box.height <= 0 || box.width > kMaxSpan || box.height > kMaxSpan) {
    return std::nullopt;
  }
  const std::int64_t dx = x - box.x;
  const std::int64_t dy = y - box.y;
  if (dx < 0 || dx >= box.width || dy < 0 || dy >= box.height) return std::nullopt;
  return AbsoluteMotion{scaled(dx, box.width), static_cast<std::uint32_t>(kExtent),
                        scaled(dy, box.height), static_cast<std::uint32_t>(kExtent)};
}

}  // namespace tarvik
