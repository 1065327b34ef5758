// Hints as a grid level: the controls found on one output become the cells of a session's root
// level, labelled like grid cells (one common length, the shortest that gives every control its
// own label) in reading order. Everything after the root (typing, selection, actions at the
// centre, refinement inside a control) is the grid session's own behaviour.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "config/config.h"
#include "mode/grid_layout.h"
#include "mode/grid_region.h"
#include "mode/grid_session.h"
#include "core/geometry.h"

namespace tarvik {

// The labelled controls and how many found no label (beyond the label capacity).
struct HintLevel {
  GridLevel level;
  std::size_t dropped = 0;
};

// Clips `targets` to `output` (x = y = 0, the output's logical size), drops empty and repeated
// rectangles, orders them top to bottom, then left to right, and labels as many as
// min(capacity, 26^max_label_length) allows. The level is empty when nothing is left.
HintLevel layout_hints(const GridRegion& output, std::span<const Rect> targets,
                       std::uint64_t capacity, std::uint8_t max_label_length);

// A grid session whose root level is `hints` (not empty) over `output`, with the grid settings of
// `config` for everything after it.
std::expected<GridSession, GridLayoutError> start_hint_session(const GridRegion& output,
                                                               GridLevel hints,
                                                               const Config& config,
                                                               GridAction action,
                                                               bool screen_capture_available);

}  // namespace tarvik
