// Where hint badges go so that they leave their controls visible. A badge that would hide much of
// a small control (a 24 px toolbar icon is smaller than a two-letter badge) goes beside it,
// touching its edge; where there is no room it gets smaller, and where it must still lie over a
// control it is drawn see-through. No two badges overlap. Large controls keep the badge at their
// top-left corner, where it hides little. Pure geometry in the canvas's device pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"

namespace tarvik {

// The sizes a badge may take, as fractions of the configured label size, largest first.
inline constexpr std::array<float, 3> kBadgeScales{1.0f, 0.8f, 0.64f};

struct BadgeBox {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const BadgeBox&) const = default;
};

struct BadgeRequest {
  Rect control;
  // Width and height of the badge at each of kBadgeScales (x and y unused).
  std::array<BadgeBox, kBadgeScales.size()> sizes{};
};

struct BadgeSpot {
  BadgeBox box;
  std::size_t scale = 0;     // index into kBadgeScales
  bool see_through = false;  // lies over much of a control: drawn so that the control shows
  // No free place near the control was left (the output is packed with controls); the badge
  // sits at the control's corner over whatever is there.
  bool crowded = false;
  bool operator==(const BadgeSpot&) const = default;
};

// One spot per request, in the same order. Earlier requests choose first, so a session's badges
// stay where they are while its labels are typed. Every box lies inside the width x height
// canvas (as far as it fits) and, unless crowded, keeps one pixel clear of every other box.
std::vector<BadgeSpot> place_badges(std::span<const BadgeRequest> requests, std::uint32_t width,
                                    std::uint32_t height);

// The part of a `control` a badge `box` hides, from 0 to 1.
double hidden_share(const BadgeBox& box, const Rect& control);

}  // namespace tarvik
