#include "render/frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mode/labels.h"
#include "render/axis_lines.h"
#include "render/control_labels.h"
#include "render/damage.h"
#include "render/grid_cells.h"

namespace tarvik {

namespace {

const OutputRecord* find_output(std::span<const OutputRecord> outputs, std::string_view name) {
  for (const OutputRecord& output : outputs) {
    if (output.name == name) return &output;
  }
  return nullptr;
}

// The configured overlay of an output, or null.
const Overlay* configured_overlay(std::span<const Overlay> overlays, std::string_view name) {
  for (const Overlay& overlay : overlays) {
    if (overlay.name == name && overlay.configured) return &overlay;
  }
  return nullptr;
}

// A scale no buffer can be drawn at (not finite, not positive) draws at 1.
Density density_of(const Overlay& overlay) {
  return Density{std::isfinite(overlay.scale) && overlay.scale > 0 ? overlay.scale : 1.0};
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) {
    next_character(text, position);
  }
  return count;
}

// How the current level is shown: through which view, how far the lens has opened, and how
// far the grid has faded in.
struct Display {
  std::optional<LensView> view;
  float progress = 1.0f;
  float fade = 1.0f;
};

Display display_of(const FrameInput& input) {
  Display display;
  if (input.animation) {
    display.view = input.animation->view;
    display.progress = input.animation->finished ? 1.0f : input.animation->progress;
  } else {
    display.view = current_view(*input.session);
  }
  if (display.view) {
    display.fade = std::clamp((display.progress - 0.25f) / 0.75f, 0.0f, 1.0f);
  }
  return display;
}

// One grid frame onto a canvas of the output's size; every pixel is written.
void draw_grid_onto(Canvas& canvas, TextRenderer& text, const FrameInput& input,
                    const OutputRecord& output, std::span<const Hint> hints,
                    GridDrawing drawing, const Density& density) {
  const config::Ui& ui = input.config.ui;
  const config::Grid& grid = input.config.grid;
  const GridSession& session = *input.session;
  const GridLevel& level = current_level(session);
  const Display display = display_of(input);
  const float t = display.progress;
  const float f = display.fade;

  Color background = ui.overlay_background;
  if (display.view) {
    // The scrim darkens from the normal background to the lens scrim as the lens opens.
    const float a0 = static_cast<float>(background.a) / 255.0f;
    const float alpha = std::clamp(a0 + (ui.lens_scrim_opacity - a0) * t, 0.0f, 1.0f);
    background.a = static_cast<std::uint8_t>(std::round(255.0f * alpha));
  }

  const std::size_t typed_count = character_count(session.typed);
  std::vector<CellPlan> plans;
  for (std::size_t index = 0; index < level.cells.size(); ++index) {
    const GridCell& cell = level.cells[index];
    if (cell.output != output.name) continue;
    CellPlan plan;
    plan.index = index;
    plan.cell = &cell;
    plan.matched = label_matches(cell.label, session.typed);
    float o = 1.0f;
    if (!plan.matched && grid.unmatched != UnmatchedStyle::Keep) {
      if (grid.unmatched == UnmatchedStyle::Dim && grid.unmatched_opacity > 0) {
        o = grid.unmatched_opacity;
      } else {
        continue;  // hidden: not drawn and no grid lines at its edges
      }
    }
    if (display.view) o *= ui.lens_cell_opacity;
    plan.opacity = o * f;
    plan.shown = density.rect(map_through_view(display.view, cell.rect()));
    plan.label = layout_label(text, ui, cell, to_float(plan.shown), density);
    plans.push_back(plan);
  }

  // A fill, a box and a few letters per cell.
  if (Scene* scene = canvas.scene()) scene->reserve(4 * plans.size() + 64, 5 * plans.size() + 256);
  const bool lens_image =
      display.view && input.capture != nullptr && input.capture_output == output.name;
  // A lens image leaves no plain background for cells to land on.
  if (drawing == GridDrawing::Direct && !lens_image) {
    plan_direct_fills(plans, session.selected, ui, background, density);
  }
  fill_background_and_cells(canvas, background, plans);
  if (lens_image) draw_lens_image(canvas, *display.view, *input.capture, density);
  stamp_label_boxes(canvas, text, ui, plans, typed_count);

  std::vector<std::uint32_t> vertical;
  std::vector<std::uint32_t> horizontal;
  vertical.reserve(2 * plans.size());
  horizontal.reserve(2 * plans.size());
  for (const CellPlan& plan : plans) {
    const RectF r = to_float(plan.shown);
    if (!plan.direct) {
      fill_rect(canvas, ui.cell_background, r.x, r.y, r.width, r.height, plan.opacity);
    }
    draw_label(canvas, text, ui, plan, typed_count, stamps_first_typed(plan, typed_count));

    const Rect& shown = plan.shown;
    vertical.push_back(shown.x);
    vertical.push_back(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{shown.x} + shown.width, UINT32_MAX)));
    horizontal.push_back(shown.y);
    horizontal.push_back(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{shown.y} + shown.height, UINT32_MAX)));

    if (session.selected == plan.index) {
      // After the label, so the translucent selection tints the label box too.
      fill_rect(canvas, ui.selected_background, r.x, r.y, r.width, r.height, f);
      const float border = density.line(ui.selected_border_width);
      const float o = density.line_offset(border);
      stroke_rect(canvas, with_opacity(ui.selected_border, f), r.x + o, r.y + o, r.width,
                  r.height, border);
    }
  }

  sort_unique(vertical);
  sort_unique(horizontal);
  const Rect bounds = display.view ? density.rect(display.view->lens)
                                   : Rect{0, 0, canvas.width(), canvas.height()};
  const float top = static_cast<float>(bounds.y);
  const float bottom = static_cast<float>(std::uint64_t{bounds.y} + bounds.height);
  const float left = static_cast<float>(bounds.x);
  const float right = static_cast<float>(std::uint64_t{bounds.x} + bounds.width);
  const float grid_line = density.line(ui.grid_border_width);
  const float g = density.line_offset(grid_line);
  std::vector<Segment> lines;
  lines.reserve(vertical.size() + horizontal.size());
  for (std::uint32_t x : vertical) {
    lines.push_back({static_cast<float>(x) + g, top, static_cast<float>(x) + g, bottom});
  }
  for (std::uint32_t y : horizontal) {
    lines.push_back({left, static_cast<float>(y) + g, right, static_cast<float>(y) + g});
  }
  if (drawing == GridDrawing::Direct) {
    stroke_lines(canvas, lines, with_opacity(ui.grid_border, f), grid_line);
  } else {
    stroke_segments(canvas, lines, with_opacity(ui.grid_border, f), grid_line);
  }

  if (display.view) {
    const RectF lens = to_float(density.rect(display.view->lens));
    const Color shadow{0, 0, 0,
                       static_cast<std::uint8_t>(std::round(220.0f * std::clamp(t, 0.0f, 1.0f)))};
    const float shadow_line = density.line(ui.lens_border_width + 4);
    const float so = density.line_offset(shadow_line);
    stroke_rect(canvas, shadow, lens.x + so, lens.y + so, lens.width, lens.height, shadow_line);
    const float border = density.line(ui.lens_border_width);
    const float bo = density.line_offset(border);
    stroke_rect(canvas, with_opacity(ui.lens_border, t), lens.x + bo, lens.y + bo, lens.width,
                lens.height, border);
  }

  if (!hints.empty()) {
    const GridCell* selected = selected_cell(session);
    if (selected != nullptr && selected->output == output.name) {
      const Rect band = largest_free_band(canvas.width(), canvas.height(),
                                          density.rect(displayed_rect(session, *selected)));
      draw_hint_panel(canvas, text, ui, hints, band, false, density);
    } else if (selected == nullptr && session.dropping) {
      // Until the drop point is picked the panel is what says the button is down.
      draw_hint_panel(canvas, text, ui, hints, Rect{0, 0, canvas.width(), canvas.height()}, true,
                      density);
    }
  }
}

// The mouse frame onto a transparent canvas of the output's size.
void draw_mouse_onto(Canvas& canvas, TextRenderer& text, const FrameInput& input,
                     const MouseFrameState& mouse, const Density& density) {
  const config::Ui& ui = input.config.ui;
  if (ui.show_badge) {
    const std::string_view label = mouse.scroll ? "SCROLL  u/e  y/o" : "MOUSE";
    const float s = density.length(ui.font_size);
    const float v = text.measure_text(label, s);
    const float inset = density.length(12);
    const float box_width = std::ceil(v + density.length(24));
    const float box_height = std::ceil(1.8f * s);
    fill_rect(canvas, ui.badge_background, inset, inset, box_width, box_height, 1.0f);
    const float border = density.line(ui.badge_border_width);
    const float o = density.line_offset(border);
    stroke_rect(canvas, ui.badge_border, inset + o, inset + o, box_width, box_height, border);
    text.draw_text(canvas, label, TextPaint{s, ui.badge_foreground, 1.0f}, density.length(24),
                   0.68f * box_height + inset);
  }

  if (ui.show_target_ring && input.pointer_target) {
    const float x = density.length(static_cast<float>(input.pointer_target->x));
    const float y = density.length(static_cast<float>(input.pointer_target->y));
    const float radius = density.length(ui.target_ring_radius);
    const float left = x - radius;
    const float top = y - radius;
    const float side = 2 * radius;
    if (std::isfinite(left) && std::isfinite(top) && std::isfinite(side)) {
      // A negative radius names the same square with its corners swapped.
      stroke_ellipse(canvas, ui.target_ring, std::min(left, x + radius),
                     std::min(top, y + radius), std::fabs(side), std::fabs(side),
                     density.length(ui.target_ring_width));
    }
  }

  if (ui.show_action_hints && !mouse.scroll) {
    const std::vector<Hint> hints = mouse_hints(input.config.bindings.mouse, mouse.lock);
    draw_hint_panel(canvas, text, ui, hints, Rect{0, 0, canvas.width(), canvas.height()}, true,
                    density);
  }
}

// The first item of every frame with a transparent start, so that the blank frame and them
// share it.
void start_transparent(Canvas& canvas) { fill_canvas(canvas, Color{0, 0, 0, 0}); }

PlannedFrame planned(const OutputRecord& output, const Overlay& overlay, Canvas::Start start) {
  const Density density = density_of(overlay);
  return PlannedFrame{&output, density.buffer_side(output.width),
                      density.buffer_side(output.height), start, density};
}

// Draws every planned frame onto a canvas of its own.
std::expected<std::vector<OverlayFrame>, RenderError> draw_planned(TextRenderer& text,
                                                                   const FrameInput& input,
                                                                   const FramePlan& plan) {
  std::vector<OverlayFrame> frames;
  for (const PlannedFrame& frame : plan.frames) {
    auto canvas = Canvas::create(frame.width, frame.height, Canvas::Start::Undefined);
    if (!canvas) return std::unexpected(canvas.error());
    draw_frame(text, input, plan, frame, *canvas);
    frames.push_back(
        OverlayFrame{frame.output->name, frame.width, frame.height, canvas->release_pixels()});
  }
  return frames;
}

}  // namespace

std::expected<Canvas, RenderError> draw_grid_canvas(TextRenderer& text, const FrameInput& input,
                                                    const OutputRecord& output,
                                                    std::span<const Hint> hints,
                                                    GridDrawing drawing, Density density) {
  // Every pixel is written by the grid's background pass.
  auto canvas = Canvas::create(density.buffer_side(output.width),
                               density.buffer_side(output.height), Canvas::Start::Undefined);
  if (!canvas) return std::unexpected(canvas.error());
  Scene scene(canvas->width(), canvas->height());
  Canvas recording = Canvas::record(scene);
  draw_grid_onto(recording, text, input, output, hints, drawing, density);
  draw_scene(scene, *canvas);
  return canvas;
}

bool same_grid_picture(const GridSession& a, const GridSession& b) {
  // With a cell selected, the hint panel says whether it can be refined further.
  return a.levels == b.levels && a.views == b.views && a.typed == b.typed &&
         a.selected == b.selected && a.hint_root == b.hint_root &&
         (!a.selected || can_descend(a) == can_descend(b));
}

FramePlan plan_frames(const FrameInput& input) {
  FramePlan plan;
  if (input.capture_pending) return plan;
  if (input.mouse) {
    plan.mouse = input.mouse;
    const std::string& name =
        input.pointer_target ? input.pointer_target->output : input.focused_output;
    const OutputRecord* output = find_output(input.outputs, name);
    const Overlay* overlay = configured_overlay(input.overlays, name);
    if (output != nullptr && overlay != nullptr) {
      plan.frames.push_back(planned(*output, *overlay, Canvas::Start::Transparent));
    }
    return plan;
  }
  if (input.session == nullptr) return plan;
  const GridSession& session = *input.session;
  const GridLevel& level = current_level(session);
  if (input.config.ui.show_action_hints && session.dropping) {
    plan.hints = drop_hints(input.config.bindings.grid, can_descend(session));
  } else if (input.config.ui.show_action_hints && selected_cell(session) != nullptr) {
    plan.hints = grid_hints(input.config.bindings.grid, can_descend(session));
  }
  for (const OutputRecord& output : input.outputs) {
    const Overlay* overlay = configured_overlay(input.overlays, output.name);
    if (overlay == nullptr) continue;
    // Outputs without a cell of this level keep showing what they showed before.
    const bool holds_cell = std::any_of(level.cells.begin(), level.cells.end(),
                                        [&](const GridCell& cell) { return cell.output == output.name; });
    if (!holds_cell) continue;
    // Hint labels sit over the applications; a grid covers the output whole.
    plan.frames.push_back(planned(output, *overlay,
                                  showing_hints(session) ? Canvas::Start::Transparent
                                                         : Canvas::Start::Undefined));
  }
  return plan;
}

std::optional<PlannedFrame> plan_blank_frame(std::span<const OutputRecord> outputs,
                                             std::span<const Overlay> overlays,
                                             std::string_view output) {
  const OutputRecord* record = find_output(outputs, output);
  const Overlay* overlay = configured_overlay(overlays, output);
  if (record == nullptr || overlay == nullptr) return std::nullopt;
  return planned(*record, *overlay, Canvas::Start::Transparent);
}

Scene record_blank_frame(std::uint32_t width, std::uint32_t height) {
  Scene scene(width, height);
  Canvas canvas = Canvas::record(scene);
  start_transparent(canvas);
  return scene;
}

Scene record_frame(TextRenderer& text, const FrameInput& input, const FramePlan& plan,
                   const PlannedFrame& frame) {
  Scene scene(frame.width, frame.height);
  Canvas canvas = Canvas::record(scene);
  // Memory drawn into again still holds an older frame: a transparent start is part of the
  // picture, so that only what changed is cleared.
  if (frame.start == Canvas::Start::Transparent) start_transparent(canvas);
  if (plan.mouse) {
    draw_mouse_onto(canvas, text, input, *plan.mouse, frame.density);
  } else if (showing_hints(*input.session)) {
    draw_control_labels(canvas, text, input.config, *input.session, frame.output->name,
                        plan.hints, frame.density);
  } else {
    draw_grid_onto(canvas, text, input, *frame.output, plan.hints, GridDrawing::Direct,
                   frame.density);
  }
  return scene;
}

void draw_frame(TextRenderer& text, const FrameInput& input, const FramePlan& plan,
                const PlannedFrame& frame, Canvas& canvas) {
  draw_scene(record_frame(text, input, plan, frame), canvas);
}

std::expected<std::vector<OverlayFrame>, RenderError> render_grid_frames(TextRenderer& text,
                                                                         const FrameInput& input) {
  FrameInput grid = input;
  grid.mouse.reset();
  return draw_planned(text, grid, plan_frames(grid));
}

std::expected<std::optional<OverlayFrame>, RenderError> render_mouse_frame(
    TextRenderer& text, const FrameInput& input, const MouseFrameState& mouse) {
  FrameInput shown = input;
  shown.mouse = mouse;
  shown.capture_pending = false;
  auto frames = draw_planned(text, shown, plan_frames(shown));
  if (!frames) return std::unexpected(frames.error());
  if (frames->empty()) return std::nullopt;
  return std::move(frames->front());
}

std::expected<std::vector<OverlayFrame>, RenderError> render_frames(TextRenderer& text,
                                                                    const FrameInput& input) {
  return draw_planned(text, input, plan_frames(input));
}

}  // namespace tarvik
