// The frame of hints: over the applications themselves (the canvas stays transparent), a small
// label box at the top-left corner of each control, where it hides little of the control's own
// text. Boxes take the badge colours, which are meant to stand out over any content.
#pragma once

#include <span>
#include <string_view>

#include "config/config.h"
#include "mode/grid_session.h"
#include "mode/rect.h"
#include "render/canvas.h"
#include "render/density.h"
#include "render/hints.h"
#include "render/text_renderer.h"

namespace tarvik {

// Where a label box goes: at the control's top-left corner, pushed back inside the canvas.
// `control` is logical; the box and the canvas are in device pixels of `density`.
RectF control_label_box(TextRenderer& text, const config::Ui& ui, std::string_view label,
                        const Rect& control, std::uint32_t canvas_width,
                        std::uint32_t canvas_height, const Density& density = {});

// Draws the labels of the session's hint level on `output` onto a transparent canvas: typed
// letters as grid labels show them, labels that no longer match dimmed or hidden as
// grid.unmatched says, the selected control outlined with the key panel beside it (`panel`
// empty: none).
void draw_control_labels(Canvas& canvas, TextRenderer& text, const Config& config,
                         const GridSession& session, std::string_view output,
                         std::span<const Hint> panel, const Density& density = {});

}  // namespace tarvik
