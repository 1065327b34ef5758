// Where accessible elements are on the output: the mapping of the extents an application
// reports (relative to its window's surface, as Wayland clients know no more) onto Sway's
// layout, the clipping to what is visible, and the removal of duplicates. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/hint_source.h"
#include "sway/focus.h"
#include "sway/windows.h"

namespace tarvik {

// Extents as Component.GetExtents gives them, in window coordinates.
struct Extents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Extents&) const = default;
};

// The frame's size tells whether the application counts its own decorations' margins (the
// shadows of client-side decorations) into its window coordinates: a frame larger than the
// area Sway gives the window has them. Their left and top sizes are where the frame's
// children begin (`children`, the extents of the frame's direct children); without them the
// margins are taken as even on both sides.
bool frame_has_margins(const Extents& frame, const LayoutRect& area);
// Where the application's window coordinates start, in layout coordinates.
LayoutPoint window_origin(const LayoutRect& area, const Extents& frame,
                           std::span<const Extents> children);

// One element found in a window, before placement.
struct FoundElement {
  Extents extents;           // window coordinates
  std::uint32_t role = 0;
  std::string name;
  std::optional<LayoutRect> clip;  // a scrolled container's visible part, window coordinates
};

// Places one window's elements on the output (`output` in layout coordinates): shifted by the
// window origin, clipped to the scrolled container, the window's area and the output, dropped
// when less than `min_size` pixels remain in either direction or when their centre lies under
// one of `above` (windows stacked over this one). Rectangles come out relative to the output.
std::vector<HintTarget> place_elements(std::span<const FoundElement> elements,
                                       const LayoutPoint& origin, const LayoutRect& area,
                                       const LayoutRect& output,
                                       std::span<const LayoutRect> above,
                                       std::uint32_t min_size = 4);

// Drops a target whose centre lies within `tolerance` pixels of an earlier target's centre
// and inside it: a control inside a control at the same place (a combo box and its button),
// which one label serves. Keeps the order of the rest.
std::vector<HintTarget> drop_duplicates(std::vector<HintTarget> targets,
                                        std::uint32_t tolerance = 4);

}  // namespace tarvik
