#include "render/control_labels.h"

#include <algorithm>
#include <cmath>

#include "mode/labels.h"

namespace tarvik {

namespace {

float margin_of(float size, const Density& density) {
  return std::max(0.35f * size, density.length(3.0f));
}

RectF to_float(const Rect& r) {
  return RectF{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
               static_cast<float>(r.height)};
}

// The letters of one label of size `s` on its box; the first `typed` of them as typed letters.
void draw_letters(Canvas& canvas, TextRenderer& text, const config::Ui& ui, std::string_view label,
                  const RectF& box, float s, std::size_t typed, float opacity,
                  const Density& density) {
  const std::uint32_t key = size_key(s);
  const TextPaint plain{s, ui.label_foreground, opacity};
  const TextPaint matched{s, ui.matched_foreground, opacity};
  float pen = box.x + margin_of(s, density);
  const float baseline = box.y + s;
  std::size_t k = 0;
  for (std::size_t position = 0; position < label.size(); ++k) {
    const CachedGlyph& glyph = text.glyph(next_character(label, position), key);
    if (k < typed) {
      fill_rect(canvas, ui.matched_background, pen, box.y, glyph.advance, box.height, opacity);
      text.draw_glyph(canvas, glyph, matched, pen, baseline);
    } else {
      text.draw_glyph(canvas, glyph, plain, pen, baseline);
    }
    pen += glyph.advance;
  }
}

// The label size at one of the badge scales: smaller badges stop at 9 px, where letters of the
// embedded font are still told apart, unless the configured size is smaller still.
float scaled_size(const config::Ui& ui, std::size_t scale, const Density& density) {
  const float s = density.length(ui.font_size);
  return std::max(s * kBadgeScales[scale], std::min(s, density.length(9.0f)));
}

// A badge side as whole pixels; any font size is accepted, so a NaN or absurd one gives an
// empty or bounded side rather than an undefined conversion.
std::int32_t whole_side(float side) {
  constexpr float kLongest = 1 << 20;
  if (!(side > 0)) return 0;
  return static_cast<std::int32_t>(std::min(side, kLongest));
}

RectF box_of_size(TextRenderer& text, std::string_view label, float s, const Density& density) {
  return RectF{0, 0, std::ceil(2 * margin_of(s, density) + text.measure_text(label, s)),
               std::ceil(1.3f * s)};
}

}  // namespace

RectF control_label_box(TextRenderer& text, const config::Ui& ui, std::string_view label,
                        const Rect& control, std::uint32_t canvas_width,
                        std::uint32_t canvas_height, const Density& density) {
  const float s = density.length(ui.font_size);
  const Rect shown = density.rect(control);
  RectF box = box_of_size(text, label, s, density);
  // Near the right or bottom edge the box moves back over the control rather than off screen.
  const float right = static_cast<float>(canvas_width) - box.width;
  const float bottom = static_cast<float>(canvas_height) - box.height;
  box.x = std::max(0.0f, std::min(static_cast<float>(shown.x), right));
  box.y = std::max(0.0f, std::min(static_cast<float>(shown.y), bottom));
  return box;
}

std::vector<LabelBadge> control_label_badges(TextRenderer& text, const Config& config,
                                             const GridLevel& level, std::string_view output,
                                             std::uint32_t canvas_width,
                                             std::uint32_t canvas_height,
                                             const Density& density) {
  const config::Ui& ui = config.ui;
  std::vector<LabelBadge> badges;
  if (config.hints.badge_placement == BadgePlacement::Corner) {
    const float s = density.length(ui.font_size);
    for (const GridCell& cell : level.cells) {
      if (cell.output != output) continue;
      badges.push_back({control_label_box(text, ui, cell.label, cell.rect(), canvas_width,
                                          canvas_height, density),
                        s, false});
    }
    return badges;
  }
  // Every label of the output takes part, matching or not, so that none moves while typing.
  std::vector<BadgeRequest> requests;
  std::vector<float> sizes(kBadgeScales.size());
  for (std::size_t scale = 0; scale < kBadgeScales.size(); ++scale) {
    sizes[scale] = scaled_size(ui, scale, density);
  }
  for (const GridCell& cell : level.cells) {
    if (cell.output != output) continue;
    BadgeRequest request{density.rect(cell.rect()), {}};
    for (std::size_t scale = 0; scale < kBadgeScales.size(); ++scale) {
      const RectF box = box_of_size(text, cell.label, sizes[scale], density);
      request.sizes[scale] = BadgeBox{0, 0, whole_side(box.width), whole_side(box.height)};
    }
    requests.push_back(request);
  }
  for (const BadgeSpot& spot : place_badges(requests, canvas_width, canvas_height)) {
    const BadgeBox& b = spot.box;
    badges.push_back({RectF{static_cast<float>(b.x), static_cast<float>(b.y),
                            static_cast<float>(b.width), static_cast<float>(b.height)},
                      sizes[spot.scale], spot.see_through, true});
  }
  return badges;
}

void draw_control_labels(Canvas& canvas, TextRenderer& text, const Config& config,
                         const GridSession& session, std::string_view output,
                         std::span<const Hint> panel, const Density& density) {
  const config::Ui& ui = config.ui;
  const config::Grid& grid = config.grid;
  const GridLevel& level = current_level(session);
  const GridCell* selected = selected_cell(session);
  std::size_t typed = 0;
  for (std::size_t position = 0; position < session.typed.size(); ++typed) {
    next_character(session.typed, position);
  }

  const std::vector<LabelBadge> badges =
      control_label_badges(text, config, level, output, canvas.width(), canvas.height(), density);
  std::size_t n = 0;
  for (const GridCell& cell : level.cells) {
    if (cell.output != output) continue;
    const LabelBadge& badge = badges[n++];
    const bool matched = label_matches(cell.label, session.typed);
    float opacity = 1.0f;
    if (!matched) {
      if (grid.unmatched == UnmatchedStyle::Hide) continue;
      if (grid.unmatched == UnmatchedStyle::Dim) opacity = grid.unmatched_opacity;
      if (!(opacity > 0)) continue;
    }
    const RectF& box = badge.box;
    fill_rect(canvas, ui.badge_background, box.x, box.y, box.width, box.height,
              badge.see_through ? opacity * kSeeThroughOpacity : opacity);
    const float border = density.line(ui.badge_border_width);
    if (badge.outline_inside) {
      stroke_rect(canvas, with_opacity(ui.badge_border, opacity), box.x + border / 2,
                  box.y + border / 2, box.width - border, box.height - border, border);
    } else {
      const float o = density.line_offset(border);
      stroke_rect(canvas, with_opacity(ui.badge_border, opacity), box.x + o, box.y + o,
                  box.width, box.height, border);
    }
    draw_letters(canvas, text, ui, cell.label, box, badge.text_size, matched ? typed : 0, opacity,
                 density);
  }

  if (selected != nullptr && selected->output == output) {
    // Over the labels, so the translucent selection tints its own label too.
    const Rect shown = density.rect(selected->rect());
    const RectF r = to_float(shown);
    fill_rect(canvas, ui.selected_background, r.x, r.y, r.width, r.height, 1.0f);
    const float border = density.line(ui.selected_border_width);
    const float o = density.line_offset(border);
    stroke_rect(canvas, ui.selected_border, r.x + o, r.y + o, r.width, r.height, border);
    if (!panel.empty()) {
      const Rect band = largest_free_band(canvas.width(), canvas.height(), shown);
      draw_hint_panel(canvas, text, ui, panel, band, false, density);
    }
  }
}

}  // namespace tarvik
