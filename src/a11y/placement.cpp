#include "a11y/placement.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "a11y/roles.h"

namespace tarvik {

namespace {

// Two pixels of slack: toolkits round fractional scales and borders either way.
constexpr std::int64_t size_slack = 2;

bool contains_point(const LayoutRect& r, std::int64_t x, std::int64_t y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

LayoutRect intersect(const LayoutRect& a, const LayoutRect& b) {
  const std::int64_t left = std::max(a.x, b.x);
  const std::int64_t top = std::max(a.y, b.y);
  const std::int64_t right = std::min(a.x + a.width, b.x + b.width);
  const std::int64_t bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max<std::int64_t>(0, right - left),
          std::max<std::int64_t>(0, bottom - top)};
}

bool frame_has_margins(const Extents& frame, const LayoutRect& area) {
  return frame.width > area.width + size_slack || frame.height > area.height + size_slack;
}

LayoutPoint window_origin(const LayoutRect& area, const Extents& frame,
                           std::span<const Extents> children) {
  if (!frame_has_margins(frame, area)) return {area.x - frame.x, area.y - frame.y};
  const std::int64_t spare_x = std::max<std::int64_t>(0, frame.width - area.width);
  const std::int64_t spare_y = std::max<std::int64_t>(0, frame.height - area.height);
  std::int64_t left = spare_x / 2;
  std::int64_t top = spare_y / 2;
  if (!children.empty()) {
    std::int64_t min_x = children[0].x;
    std::int64_t min_y = children[0].y;
    for (const Extents& child : children) {
      min_x = std::min<std::int64_t>(min_x, child.x);
      min_y = std::min<std::int64_t>(min_y, child.y);
    }
    // Only a start within the margins is believed: a child may be scrolled or misreported.
    if (min_x - frame.x >= 0 && min_x - frame.x <= spare_x) left = min_x - frame.x;
    if (min_y - frame.y >= 0 && min_y - frame.y <= spare_y) top = min_y - frame.y;
  }
  return {area.x - frame.x - left, area.y - frame.y - top};
}

std::vector<HintTarget> place_elements(std::span<const FoundElement> elements,
                                       const LayoutPoint& origin, const LayoutRect& area,
                                       const LayoutRect& output,
                                       std::span<const LayoutRect> above,
                                       std::uint32_t min_size) {
  std::vector<HintTarget> out;
  const LayoutRect visible = intersect(area, output);
  for (const FoundElement& element : elements) {
    if (element.extents.width <= 0 || element.extents.height <= 0) continue;
    LayoutRect rect{origin.x + element.extents.x, origin.y + element.extents.y,
                    element.extents.width, element.extents.height};
    if (element.clip) {
      const LayoutRect clip{origin.x + element.clip->x, origin.y + element.clip->y,
                            element.clip->width, element.clip->height};
      rect = intersect(rect, clip);
    }
    rect = intersect(rect, visible);
    if (rect.width < min_size || rect.height < min_size) continue;
    const std::int64_t cx = rect.x + rect.width / 2;
    const std::int64_t cy = rect.y + rect.height / 2;
    if (std::any_of(above.begin(), above.end(),
                    [&](const LayoutRect& r) { return contains_point(r, cx, cy); })) {
      continue;
    }
    out.push_back({Rect{static_cast<std::uint32_t>(rect.x - output.x),
                        static_cast<std::uint32_t>(rect.y - output.y),
                        static_cast<std::uint32_t>(rect.width),
                        static_cast<std::uint32_t>(rect.height)},
                   std::string(atspi::role_name(element.role)), element.name});
  }
  return out;
}

RootPane locate_root_pane(const Extents& reported, std::optional<Extents> holder) {
  RootPane pane{reported, std::nullopt};
  if (holder && std::abs(std::int64_t{holder->width} - reported.width) <= size_slack &&
      std::abs(std::int64_t{holder->height} - reported.height) <= size_slack) {
    pane.offset = LayoutPoint{std::int64_t{holder->x} - reported.x,
                              std::int64_t{holder->y} - reported.y};
  }
  return pane;
}

std::vector<FoundElement> place_relative(std::vector<FoundElement>& elements,
                                         std::span<const RootPane> panes) {
  std::vector<FoundElement> unplaced;
  std::vector<FoundElement> placed;
  placed.reserve(elements.size());
  for (FoundElement& element : elements) {
    if (!element.relative) {
      placed.push_back(std::move(element));
      continue;
    }
    const std::int64_t cx = std::int64_t{element.extents.x} + element.extents.width / 2;
    const std::int64_t cy = std::int64_t{element.extents.y} + element.extents.height / 2;
    const auto pane = std::find_if(panes.begin(), panes.end(), [&](const RootPane& p) {
      return contains_point({p.reported.x, p.reported.y, p.reported.width, p.reported.height},
                            cx, cy);
    });
    if (pane == panes.end() || !pane->offset) {
      unplaced.push_back(std::move(element));
      continue;
    }
    const auto shift = [](std::int64_t value, std::int64_t by) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(
          value + by, std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::max()));
    };
    element.extents.x = shift(element.extents.x, pane->offset->x);
    element.extents.y = shift(element.extents.y, pane->offset->y);
    if (element.clip) {
      element.clip->x += pane->offset->x;
      element.clip->y += pane->offset->y;
    }
    element.relative = false;
    placed.push_back(std::move(element));
  }
  elements = std::move(placed);
  return unplaced;
}

std::vector<HintTarget> drop_duplicates(std::vector<HintTarget> targets,
                                        std::uint32_t tolerance,
                                        std::vector<std::size_t>* kept_from) {
  std::vector<HintTarget> kept;
  kept.reserve(targets.size());
  if (kept_from != nullptr) kept_from->clear();
  const auto box = [](const HintTarget& t) {
    return LayoutRect{t.rect.x, t.rect.y, t.rect.width, t.rect.height};
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    HintTarget& target = targets[i];
    const std::int64_t cx = std::int64_t{target.rect.x} + target.rect.width / 2;
    const std::int64_t cy = std::int64_t{target.rect.y} + target.rect.height / 2;
    const LayoutRect inner = box(target);
    bool duplicate = false;
    for (std::size_t k = 0; k < kept.size() && !duplicate; ++k) {
      const LayoutRect outer = box(kept[k]);
      const LayoutRect overlap = intersect(outer, inner);
      const bool nested = overlap == inner || overlap == outer;
      if (!nested) continue;
      const std::int64_t kx = std::int64_t{kept[k].rect.x} + kept[k].rect.width / 2;
      const std::int64_t ky = std::int64_t{kept[k].rect.y} + kept[k].rect.height / 2;
      if (std::abs(kx - cx) <= tolerance && std::abs(ky - cy) <= tolerance) {
        duplicate = true;
      } else if (!target.name.empty() && target.name == kept[k].name &&
                 target.role == kept[k].role) {
        // One control reported twice, one copy inside the other (Firefox's title-bar Close
        // button, hidden behind the tab bar's, shows as a sliver at the window's top): the
        // label goes on the larger.
        duplicate = true;
        if (overlap == outer) {
          kept[k] = std::move(target);
          if (kept_from != nullptr) (*kept_from)[k] = i;
        }
      }
    }
    if (duplicate) continue;
    kept.push_back(std::move(target));
    if (kept_from != nullptr) kept_from->push_back(i);
  }
  return kept;
}

}  // namespace tarvik
