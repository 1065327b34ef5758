// The cells of a grid frame: where each label goes, and the fast ways their fills and label
// boxes are written when they land on plain background, with the same pixels as blending them
// one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/config.h"
#include "mode/grid_session.h"
#include "core/geometry.h"
#include "render/canvas.h"
#include "render/density.h"
#include "render/scene.h"
#include "render/text_renderer.h"

namespace tarvik {

inline RectF to_float(const Rect& r) {
  return RectF{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
               static_cast<float>(r.height)};
}

PixelBox pixel_box(const Rect& r);

// Where a cell's label box and letters go.
struct LabelLayout {
  float size = 0;
  float margin = 0;
  float box_left = 0;
  float box_top = 0;
  float box_width = 0;
  float box_height = 0;
  PixelBox touched;  // every pixel the box and the letters may change
};

LabelLayout layout_label(TextRenderer& text, const config::Ui& ui, const GridCell& cell,
                         const RectF& r, const Density& density);

// A label box drawn once onto the plain value under it and copied to every cell that shows
// the same box (stamp_label_boxes).
struct LabelStamp;

// One drawn cell of the frame.
struct CellPlan {
  std::size_t index = 0;
  const GridCell* cell = nullptr;
  Rect shown;         // the cell's rectangle as displayed
  bool matched = false;
  float opacity = 1;  // of everything but the selection
  LabelLayout label;
  // Its fill lands on plain background and is written directly (see plan_direct_fills).
  std::optional<std::uint32_t> direct;
  // Its label box lies inside the cell too, and is copied from a stamp (stamp_label_boxes).
  bool batched_box = false;
  // That stamp, and where its first pixel lies on the canvas.
  std::shared_ptr<const LabelStamp> stamp;
  std::int64_t stamp_x = 0, stamp_y = 0;
};

// The letters of a label, and its box unless that was drawn already (batched), and the first
// typed letter's tile unless that was too. Letters that land on one value of the label's stamp
// are copied from glyphs blended onto that value beforehand.
void draw_label(Canvas& canvas, TextRenderer& text, const config::Ui& ui, const CellPlan& plan,
                std::size_t typed_count, bool first_typed_drawn);

// Decides which cells' fills are written directly (CellPlan::direct, batched_box).
void plan_direct_fills(std::vector<CellPlan>& plans, std::optional<std::size_t> selected,
                       const config::Ui& ui, Color background, const Density& density);

// The background with the direct cell fills on it: every pixel of the canvas.
void fill_background_and_cells(Canvas& canvas, Color background, std::span<const CellPlan> plans);

// Sorts the values and drops repeats (cell edges: a few thousand, below a few thousand).
void sort_unique(std::vector<std::uint32_t>& values);

// Whether stamp_label_boxes draws the cell's first typed letter's tile.
bool stamps_first_typed(const CellPlan& plan, std::size_t typed_count);

// The batched label boxes with the first typed letter's tile of matched labels, copied from
// one small drawing per distinct box.
void stamp_label_boxes(Canvas& canvas, TextRenderer& text, const config::Ui& ui,
                       std::span<CellPlan> plans, std::size_t typed_count);

}  // namespace tarvik
