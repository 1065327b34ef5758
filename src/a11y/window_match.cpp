#include "a11y/window_match.h"

namespace tarvik {

namespace {

// Shadows of client-side decorations add some tens of pixels; more than this is another window.
constexpr std::int64_t max_margins = 160;
constexpr std::int64_t size_slack = 2;

bool size_fits(const Extents& frame, const LayoutRect& area) {
  const std::int64_t dx = std::int64_t{frame.width} - area.width;
  const std::int64_t dy = std::int64_t{frame.height} - area.height;
  return dx >= -size_slack && dy >= -size_slack && dx <= max_margins && dy <= max_margins;
}

}  // namespace

std::vector<std::optional<std::size_t>> match_frames(std::span<const Window> windows,
                                                     std::span<const FrameInfo> frames) {
  std::vector<std::optional<std::size_t>> out(windows.size());
  if (windows.size() == 1 && frames.size() == 1) {
    out[0] = 0;
    return out;
  }
  std::vector<bool> taken(frames.size(), false);
  // Titles first, so that a window matched by size alone cannot take another's titled frame.
  for (const int tier : {4, 2}) {
    for (std::size_t w = 0; w < windows.size(); ++w) {
      if (out[w]) continue;
      int best_score = tier - 1;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        if (taken[f]) continue;
        const bool title = !windows[w].title.empty() && frames[f].title == windows[w].title;
        const bool size = size_fits(frames[f].extents, windows[w].area);
        const int score = (title ? 4 : 0) + (size ? 2 : 0) + (frames[f].showing ? 1 : 0);
        if (score > best_score) {
          best_score = score;
          out[w] = f;
        }
      }
      if (out[w]) taken[*out[w]] = true;
    }
  }
  return out;
}

}  // namespace tarvik
