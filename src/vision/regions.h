// Where vision may look and what it must not label: the parts of a window that are not covered
// by windows stacked above it, and the pointer, which some compositors draw into their capture.
// Pure geometry; no Wayland, no image.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "vision/detect.h"

namespace tarvik::vision {

// `area` without every rectangle of `above`: at most a few rectangles per covering one, none
// empty, none overlapping. Empty when `area` is covered entirely.
std::vector<Rect> visible_parts(const Rect& area, std::span<const Rect> above);

// The pointer as drawn into an image: its hot spot at (x, y) and its sprite at most `size`
// pixels on each side, reaching right and down from the hot spot (arrow cursors; seen on headless
// Sway, which draws its cursor into every screencopy frame whatever the client asks). Removes
// from `controls` what lies within that sprite, so the pointer never gets a label; a control it
// merely stands on is larger than the sprite, or starts well before the hot spot, and stays.
// Returns how many were removed.
std::size_t drop_pointer(std::vector<PixelRect>& controls, int x, int y, int size);

}  // namespace tarvik::vision
