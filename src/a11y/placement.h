// Where accessible elements are on the output: the mapping of the extents an application
// reports (relative to its window's surface, as Wayland clients know no more) onto the
// layout, the clipping to what is visible, and the removal of duplicates. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/hint_source.h"
#include "core/geometry.h"
#include "core/window.h"

namespace tarvik {

// Extents as Component.GetExtents gives them, in window coordinates.
struct Extents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Extents&) const = default;
};

// The overlap of two rectangles; empty (zero width or height) where they do not meet.
LayoutRect intersect(const LayoutRect& a, const LayoutRect& b);

// The frame's size tells whether the application counts its own decorations' margins (the
// shadows of client-side decorations) into its window coordinates: a frame larger than the
// area the desktop gives the window has them. Their left and top sizes are where the frame's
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
  bool relative = false;     // `extents` are relative to the root pane the element sits in
  std::string path{};        // its object path on its application's connection
};

// A root pane whose elements report places relative to it: its extents as it reports them,
// and how far from there it really is in window coordinates. No offset: its real place is not
// known.
struct RootPane {
  Extents reported;
  std::optional<LayoutPoint> offset;
};

// A root pane as it reports itself, and the element that holds it in the frame's tree (its
// real place): the offset is believed when the two agree about the size.
RootPane locate_root_pane(const Extents& reported, std::optional<Extents> holder);

// Moves each relative element by the offset of the first pane whose reported extents hold the
// element's centre. Elements of no pane, or of a pane without an offset, cannot be placed with
// confidence: they are left out and returned, so the caller can say so.
std::vector<FoundElement> place_relative(std::vector<FoundElement>& elements,
                                         std::span<const RootPane> panes);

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
// `kept_from`, when given, receives the index in `targets` of each kept target.
std::vector<HintTarget> drop_duplicates(std::vector<HintTarget> targets,
                                        std::uint32_t tolerance = 4,
                                        std::vector<std::size_t>* kept_from = nullptr);

}  // namespace tarvik
