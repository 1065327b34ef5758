#include "mode/hint_level.h"

#include <algorithm>
#include <string>

namespace tarvik {

namespace {

// Clipped to the region, or absent when nothing of it lies inside.
std::optional<Rect> clip(const Rect& rect, const GridRegion& region) {
  const std::uint64_t left = std::max<std::uint64_t>(rect.x, region.x);
  const std::uint64_t top = std::max<std::uint64_t>(rect.y, region.y);
  const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width,
                                                      std::uint64_t{region.x} + region.width);
  const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height,
                                                       std::uint64_t{region.y} + region.height);
  if (left >= right || top >= bottom) return std::nullopt;
  return Rect{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
              static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// Label `index` written in base 26 with exactly `length` letters.
std::string label_of(std::uint64_t index, std::uint8_t length) {
  std::string label(length, 'a');
  for (std::size_t i = length; i-- > 0;) {
    label[i] = static_cast<char>('a' + index % 26);
    index /= 26;
  }
  return label;
}

}  // namespace

HintLevel layout_hints(const GridRegion& output, std::span<const Rect> targets,
                       std::uint64_t capacity, std::uint8_t max_label_length) {
  std::vector<Rect> rects;
  rects.reserve(targets.size());
  for (const Rect& target : targets) {
    if (auto clipped = clip(target, output)) rects.push_back(*clipped);
  }
  // Reading order; equal rectangles end up side by side, and one label serves them all.
  std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    if (a.width != b.width) return a.width < b.width;
    return a.height < b.height;
  });
  rects.erase(std::unique(rects.begin(), rects.end()), rects.end());

  std::uint64_t limit = capacity;
  std::uint64_t power = 1;
  std::uint8_t longest = 0;
  // Labels longer than 13 letters could not be counted in 64 bits; the configuration allows 4.
  while (longest < max_label_length && longest < 13) {
    power *= 26;
    ++longest;
  }
  limit = std::min(limit, power);

  HintLevel result;
  if (rects.size() > limit) {
    result.dropped = rects.size() - limit;
    rects.resize(limit);
  }
  std::uint8_t length = 1;
  for (std::uint64_t reach = 26; reach < rects.size(); reach *= 26) ++length;
  result.level.label_len = length;
  result.level.cells.reserve(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    result.level.cells.push_back(
        GridCell{output.output, label_of(i, length), r.x, r.y, r.width, r.height});
  }
  return result;
}

std::expected<GridSession, GridLayoutError> start_hint_session(const GridRegion& output,
                                                               GridLevel hints,
                                                               const Config& config,
                                                               GridAction action,
                                                               bool screen_capture_available) {
  if (hints.cells.empty()) return std::unexpected(GridLayoutError::no_regions());
  // A complete label acts on its control; refining into it is the descend key's choice.
  const GridOptions options{.scope = std::nullopt,
                            .output = std::nullopt,
                            .action = action,
                            .auto_descend = false,
                            .max_depth = std::nullopt};
  GridSession session = start_session_with_root(std::move(hints), std::span(&output, 1), config,
                                                options, screen_capture_available);
  session.hint_root = true;
  return session;
}

}  // namespace tarvik
