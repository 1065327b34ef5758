// The frame of hints: over the applications themselves (the canvas stays transparent), a small
// label box (a badge) for each control: at its top-left corner, where it hides little of a large
// control's own text, or, as hints.badge_placement says, beside a small control it would hide
// (render/badge_layout.h). Badges take the badge colours, meant to stand out over any content.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "mode/grid_session.h"
#include "core/geometry.h"
#include "render/badge_layout.h"
#include "render/canvas.h"
#include "render/density.h"
#include "render/hints.h"
#include "render/text_renderer.h"

namespace tarvik {

// Where a label box goes in the corner placement: at the control's top-left corner, pushed back
// inside the canvas.
// `control` is logical; the box and the canvas are in device pixels of `density`.
RectF control_label_box(TextRenderer& text, const config::Ui& ui, std::string_view label,
                        const Rect& control, std::uint32_t canvas_width,
                        std::uint32_t canvas_height, const Density& density = {});

// A badge that lies over a control it would hide shows its background at this share of its
// opacity, so the control stays recognisable under it; letters and outline stay as they are.
inline constexpr float kSeeThroughOpacity = 0.45f;

// One label's badge: where it goes, the size of its letters (all in device pixels of the
// density), and whether its background is see-through.
struct LabelBadge {
  RectF box;
  float text_size = 0;
  bool see_through = false;
  // The outline is drawn inside the box rather than centred on its edge, so that a badge
  // touching its control leaves every pixel of it alone.
  bool outline_inside = false;
};

// The badges of `level`'s cells on `output`, in the order of those cells, placed as
// hints.badge_placement says on a canvas of the given size.
std::vector<LabelBadge> control_label_badges(TextRenderer& text, const Config& config,
                                             const GridLevel& level, std::string_view output,
                                             std::uint32_t canvas_width,
                                             std::uint32_t canvas_height,
                                             const Density& density = {});

// Draws the labels of the session's hint level on `output` onto a transparent canvas: typed
// letters as grid labels show them, labels that no longer match dimmed or hidden as
// grid.unmatched says, the selected control outlined with the key panel beside it (`panel`
// empty: none).
void draw_control_labels(Canvas& canvas, TextRenderer& text, const Config& config,
                         const GridSession& session, std::string_view output,
                         std::span<const Hint> panel, const Density& density = {});

}  // namespace tarvik
