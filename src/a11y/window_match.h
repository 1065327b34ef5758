// Which accessible frame of an application is which of its windows on screen. One process may
// show several windows; their frames are told apart by title, then by size. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "a11y/placement.h"
#include "core/window.h"

namespace tarvik {

// What the matching knows of a frame (a top-level accessible of the application).
struct FrameInfo {
  std::string title;
  Extents extents;  // window coordinates: the size is what matters
  bool showing = false;
  bool operator==(const FrameInfo&) const = default;
};

// For each window (all of the same process), the index in `frames` of its frame, or nothing.
// A frame serves one window. A frame is taken for a window when its title equals the window's
// title or its size fits the window's area (equal, or larger by client-side decoration
// margins); a frame with both is preferred, then a showing one, then the earlier. A single
// window with a single frame match each other whatever their titles and sizes.
std::vector<std::optional<std::size_t>> match_frames(std::span<const Window> windows,
                                                     std::span<const FrameInfo> frames);

}  // namespace tarvik
