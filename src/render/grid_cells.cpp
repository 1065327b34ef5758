#include "render/grid_cells.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace tarvik {

PixelBox pixel_box(const Rect& r) {
  return PixelBox{r.x, r.y, std::int64_t{r.x} + r.width, std::int64_t{r.y} + r.height};
}

struct LabelStamp {
  float x, y, width, height;  // the box relative to its first pixel, plus a 1-pixel margin
  Color paint;
  std::uint32_t under;
  float typed_x, typed_width;  // the first typed letter's tile (width 0: none)
  Color typed_paint;
  std::uint32_t columns, rows;
  std::vector<std::uint8_t> pixels;  // columns x rows, from the first pixel
  std::uint64_t key;
  // Areas asked about by uniform(), with their answers: the cells sharing a stamp ask about the
  // same few places.
  mutable std::vector<std::pair<PixelBox, std::optional<std::uint32_t>>> asked;

  // The value every pixel of `area` (in the stamp's own pixels) holds, if they hold one.
  std::optional<std::uint32_t> uniform(const PixelBox& area) const {
    if (area.empty() || !PixelBox{0, 0, columns, rows}.contains(area)) return std::nullopt;
    for (const auto& [known, value] : asked) {
      if (known == area) return value;
    }
    std::optional<std::uint32_t> value;
    std::memcpy(&value.emplace(), pixels.data() + (area.y0 * columns + area.x0) * 4, 4);
    for (std::int64_t row = area.y0; row < area.y1 && value; ++row) {
      const std::uint8_t* p = pixels.data() + (row * columns + area.x0) * 4;
      for (std::int64_t x = area.x0; x < area.x1; ++x, p += 4) {
        if (std::memcmp(p, &*value, 4) != 0) {
          value.reset();
          break;
        }
      }
    }
    asked.emplace_back(area, value);
    return value;
  }
};

LabelLayout layout_label(TextRenderer& text, const config::Ui& ui, const GridCell& cell,
                         const RectF& r, const Density& density) {
  LabelLayout label;
  label.size = density.length(ui.font_size);
  const float s = label.size;
  label.margin = std::max(0.65f * s, density.length(6.0f));
  label.box_height = 1.3f * s;
  label.box_width = 2 * label.margin + text.measure_text(cell.label, s);
  // Centred on the cell and never clipped to it: a box wider than the cell overflows it.
  label.box_left = r.x + (r.width - label.box_width) / 2;
  label.box_top = r.y + (r.height - label.box_height) / 2;
  label.touched = pixel_box(label.box_left, label.box_top, label.box_width, label.box_height);

  const std::uint32_t key = size_key(s);
  float pen = label.box_left + label.margin;
  const float baseline = std::floor(label.box_top + s);
  for (std::size_t position = 0; position < cell.label.size();) {
    const CachedGlyph& glyph = text.glyph(next_character(cell.label, position), key);
    if (glyph.width > 0 && glyph.height > 0) {
      label.touched.include(pixel_box(
          std::floor(pen) + static_cast<float>(glyph.xmin),
          baseline - static_cast<float>(glyph.ymin) - static_cast<float>(glyph.height),
          static_cast<float>(glyph.width), static_cast<float>(glyph.height)));
    }
    pen += glyph.advance;
  }
  return label;
}

// The letters of a label, and its box unless that was drawn already (batched).
void draw_label(Canvas& canvas, TextRenderer& text, const config::Ui& ui, const CellPlan& plan,
                std::size_t typed_count, bool first_typed_drawn) {
  const LabelLayout& label = plan.label;
  const std::string& letters = plan.cell->label;
  const float opacity = plan.opacity;
  if (!plan.batched_box) {
    fill_rect(canvas, ui.label_background, label.box_left, label.box_top, label.box_width,
              label.box_height, opacity);
  }
  const float s = label.size;
  const std::uint32_t key = size_key(s);
  const TextPaint plain{s, ui.label_foreground, opacity};
  const TextPaint typed{s, ui.matched_foreground, opacity};
  const float baseline = label.box_top + s;

  // A letter is copied when the pixels under its bitmap hold one value of the stamp and
  // nothing else of the label is drawn there before it: no earlier letter's bitmap and no typed
  // tile drawn after the stamp.
  struct Letter {
    const CachedGlyph* glyph;
    float pen;
    PixelBox box;
    bool typed;
  };
  Letter shown[8];
  std::size_t count = 0;
  std::size_t k = 0;
  float pen = label.box_left + label.margin;
  for (std::size_t position = 0; position < letters.size(); ++k) {
    const CachedGlyph& glyph = text.glyph(next_character(letters, position), key);
    const bool is_typed = plan.matched && k < typed_count;
    if (count < std::size(shown)) {
      shown[count++] = Letter{&glyph, pen, TextRenderer::glyph_box(glyph, pen, baseline),
                              is_typed};
    }
    pen += glyph.advance;
  }
  const bool letters_known = k == count;
  const auto copied_onto = [&](std::size_t i) -> std::optional<std::uint32_t> {
    const Letter& letter = shown[i];
    if (!plan.stamp || !letters_known || letter.box.empty()) return std::nullopt;
    for (std::size_t j = 0; j <= i; ++j) {
      // The tiles of typed letters the stamp does not hold, up to this one.
      if (shown[j].typed && (j > 0 || !first_typed_drawn) &&
          pixel_box(shown[j].pen, label.box_top, shown[j].glyph->advance, label.box_height)
              .intersects(letter.box)) {
        return std::nullopt;
      }
    }
    // A letter drawn before and reaching into this one's box (neighbours' bitmaps may share a
    // column): the box no longer holds one value. A letter drawn after blends onto the copy.
    for (std::size_t j = 0; j < i; ++j) {
      if (!shown[j].box.empty() && shown[j].box.intersects(letter.box)) return std::nullopt;
    }
    const PixelBox area{letter.box.x0 - plan.stamp_x, letter.box.y0 - plan.stamp_y,
                        letter.box.x1 - plan.stamp_x, letter.box.y1 - plan.stamp_y};
    return plan.stamp->uniform(area);
  };

  pen = label.box_left + label.margin;
  k = 0;
  for (std::size_t position = 0; position < letters.size(); ++k) {
    const char32_t character = next_character(letters, position);
    const CachedGlyph& glyph = k < count ? *shown[k].glyph : text.glyph(character, key);
    const float advance = glyph.advance;
    const bool is_typed = plan.matched && k < typed_count;
    if (is_typed && (k > 0 || !first_typed_drawn)) {
      fill_rect(canvas, ui.matched_background, pen, label.box_top, advance, label.box_height,
                opacity);
    }
    const TextPaint& paint = is_typed ? typed : plain;
    if (const auto under = k < count ? copied_onto(k) : std::nullopt) {
      text.draw_glyph_over(canvas, glyph, paint, pen, baseline, *under);
    } else {
      text.draw_glyph(canvas, glyph, paint, pen, baseline);
    }
    pen += advance;
  }
}

// A cell fill that lands on pixels holding only the background leaves one value everywhere:
// the rasteriser's blend of the two. Such fills are written straight into the canvas together
// with the background, which is most of a frame's pixels at the cost of a single pass.
// Whatever a cell draws beyond its own rectangle (a label wider than the cell, the selection
// outline) is remembered, and later cells it reaches are blended as usual, so the pixels are
// exactly those of drawing everything in order.
void plan_direct_fills(std::vector<CellPlan>& plans, std::optional<std::size_t> selected,
                       const config::Ui& ui, Color background, const Density& density) {
  const std::uint32_t under = premultiplied_pixel(background);
  std::vector<PixelBox> spills;
  std::optional<Color> last_paint;
  std::uint32_t last_value = 0;
  for (CellPlan& plan : plans) {
    const PixelBox own = pixel_box(plan.shown);
    const bool untouched = std::none_of(spills.begin(), spills.end(),
                                        [&](const PixelBox& spill) { return spill.intersects(own); });
    const Color paint = with_opacity(ui.cell_background, plan.opacity);
    if (untouched && paint.a != 0) {
      if (paint != last_paint) {
        last_value = composite_pixel(under, paint, 1.0f);
        last_paint = paint;
      }
      plan.direct = last_value;
      // Nothing but this cell's own fill is under its label box, so the box can be drawn
      // ahead of the other cells' letters, which it cannot reach.
      plan.batched_box = own.contains(pixel_box(plan.label.box_left, plan.label.box_top,
                                                plan.label.box_width, plan.label.box_height));
    }
    PixelBox drawn = plan.label.touched;
    if (selected == plan.index) {
      // Half the outline lies outside the cell; its miter corners reach no further.
      const float reach = std::fabs(density.line(ui.selected_border_width)) / 2 + 1;
      const RectF r = to_float(plan.shown);
      drawn.include(pixel_box(r.x - reach, r.y - reach, r.width + 2 * reach, r.height + 2 * reach));
    }
    if (own.contains(drawn)) continue;
    // Labels overflowing many small cells: not worth tracking, blend all later cells.
    if (spills.size() >= 16) {
      for (CellPlan* rest = &plan + 1; rest != plans.data() + plans.size(); ++rest) {
        rest->direct.reset();
        rest->batched_box = false;
      }
      return;
    }
    spills.push_back(drawn);
  }
}

namespace {

// A run of pixels of one value within a band of rows.
struct Run {
  std::uint32_t x0, x1;
  std::uint32_t value;
};

// Rows from top to bottom crossed by the same cells: each of its rows is the same runs.
struct Band {
  std::uint32_t top, bottom;
  std::size_t first_run, end_run;
};

struct Bands {
  std::vector<Band> bands;
  std::vector<Run> runs;
};

// The pixels of `clip` that the bands give, one row composed per band and copied below it.
void fill_bands(Canvas& canvas, const Bands& layout, const PixelBox& clip) {
  const std::size_t stride = std::size_t{canvas.width()} * 4;
  std::uint8_t* bytes = canvas.pixels().data();
  const auto x0 = static_cast<std::uint32_t>(clip.x0);
  const auto x1 = static_cast<std::uint32_t>(clip.x1);
  const auto first = std::partition_point(layout.bands.begin(), layout.bands.end(),
                                          [&](const Band& b) { return b.bottom <= clip.y0; });
  for (auto band = first; band != layout.bands.end() && band->top < clip.y1; ++band) {
    const auto top = static_cast<std::uint32_t>(std::max<std::int64_t>(band->top, clip.y0));
    const auto bottom = static_cast<std::uint32_t>(std::min<std::int64_t>(band->bottom, clip.y1));
    std::uint8_t* row = bytes + top * stride;
    for (std::size_t r = band->first_run; r < band->end_run; ++r) {
      const Run& run = layout.runs[r];
      const std::uint32_t from = std::max(run.x0, x0);
      const std::uint32_t to = std::min(run.x1, x1);
      for (std::uint32_t x = from; x < to; ++x) {
        std::memcpy(row + std::size_t{x} * 4, &run.value, 4);
      }
    }
    const std::size_t offset = std::size_t{x0} * 4;
    const std::size_t length = std::size_t{x1 - x0} * 4;
    for (std::uint32_t y = top + 1; y < bottom; ++y) {
      std::memcpy(bytes + y * stride + offset, row + offset, length);
    }
  }
  canvas.mark_dirty();
}

}  // namespace

void sort_unique(std::vector<std::uint32_t>& values) {
  // Edges of cells lie on the canvas, so a bitmap of its columns or rows sorts them in two
  // linear passes; sorting them was several per cent of recording a frame of 1,600 cells.
  constexpr std::uint32_t bitmap_limit = 1u << 16;
  const auto largest = std::max_element(values.begin(), values.end());
  if (largest == values.end()) return;
  if (*largest >= bitmap_limit) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return;
  }
  std::vector<std::uint64_t> seen(*largest / 64 + 1, 0);
  for (std::uint32_t v : values) seen[v / 64] |= std::uint64_t{1} << (v % 64);
  values.clear();
  for (std::size_t word = 0; word < seen.size(); ++word) {
    for (std::uint64_t bits = seen[word]; bits != 0; bits &= bits - 1) {
      values.push_back(static_cast<std::uint32_t>(word * 64) +
                       static_cast<std::uint32_t>(std::countr_zero(bits)));
    }
  }
}

// Fills the canvas with the background and the direct cell fills in one pass: the rows of
// each horizontal band crossed by the same cells are alike, so one row is composed and copied.
void fill_background_and_cells(Canvas& canvas, Color background,
                               std::span<const CellPlan> plans) {
  struct Span {
    std::uint32_t x0, y0, x1, y1;
    std::uint32_t value;
  };
  std::vector<Span> spans;
  for (const CellPlan& plan : plans) {
    if (!plan.direct) continue;
    const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{plan.shown.x} + plan.shown.width, canvas.width());
    const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{plan.shown.y} + plan.shown.height, canvas.height());
    if (plan.shown.x >= x1 || plan.shown.y >= y1) continue;
    spans.push_back(Span{plan.shown.x, plan.shown.y, static_cast<std::uint32_t>(x1),
                         static_cast<std::uint32_t>(y1), *plan.direct});
  }
  if (spans.empty()) {
    fill_canvas(canvas, background);
    return;
  }
  Scene* scene = canvas.scene();
  const std::uint32_t under = premultiplied_pixel(background);
  std::vector<std::uint32_t> edges{0, canvas.height()};
  for (const Span& span : spans) {
    edges.push_back(span.y0);
    edges.push_back(span.y1);
  }
  sort_unique(edges);
  // Items in cell order: it stays the same from frame to frame where the sort's need not.
  if (scene != nullptr) {
    scene->item(canvas.bounds(), KeyHash(20).add(std::uint64_t{under}).value());
    for (const Span& span : spans) {
      scene->item(PixelBox{span.x0, span.y0, span.x1, span.y1},
                  KeyHash(21).add(std::uint64_t{span.value}).value());
    }
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.y0 < b.y0; });

  const std::uint32_t width = canvas.width();
  auto layout = std::make_shared<Bands>();
  std::vector<const Span*> active;
  std::size_t next = 0;
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    const std::uint32_t top = edges[e];
    const std::uint32_t bottom = edges[e + 1];
    std::erase_if(active, [&](const Span* span) { return span->y1 <= top; });
    while (next < spans.size() && spans[next].y0 <= top) active.push_back(&spans[next++]);
    std::sort(active.begin(), active.end(),
              [](const Span* a, const Span* b) { return a->x0 < b->x0; });
    Band band{top, bottom, layout->runs.size(), 0};
    const auto put = [&](std::uint32_t from, std::uint32_t to, std::uint32_t value) {
      if (from < to) layout->runs.push_back(Run{from, to, value});
    };
    std::uint32_t x = 0;
    for (const Span* span : active) {
      const std::uint32_t from = std::max(span->x0, x);
      put(x, from, under);
      put(from, span->x1, span->value);
      x = std::max(x, span->x1);
    }
    put(x, width, under);
    band.end_run = layout->runs.size();
    layout->bands.push_back(band);
  }
  const PixelBox all = canvas.bounds();
  if (scene == nullptr) {
    fill_bands(canvas, *layout, all);
    return;
  }
  scene->direct(all, [layout](Canvas& c, const PixelBox& clip) { fill_bands(c, *layout, clip); });
}

// Label boxes over directly filled cells: the rasteriser's result depends only on the box's
// position within its first pixel, its size, its paint and the plain value under it, so each
// distinct box is drawn once on a small canvas and copied to every cell that shows it.
bool stamps_first_typed(const CellPlan& plan, std::size_t typed_count) {
  return plan.batched_box && plan.matched && typed_count > 0 && !plan.cell->label.empty() &&
         plan.label.box_width > 0 && plan.label.box_height > 0;
}

void stamp_label_boxes(Canvas& canvas, TextRenderer& text, const config::Ui& ui,
                       std::span<CellPlan> plans, std::size_t typed_count) {
  using Stamp = LabelStamp;
  std::vector<std::shared_ptr<const Stamp>> stamps;
  Scene* scene = canvas.scene();
  for (CellPlan& plan : plans) {
    if (!plan.batched_box) continue;
    const LabelLayout& l = plan.label;
    const Color paint = with_opacity(ui.label_background, plan.opacity);
    const bool typed = stamps_first_typed(plan, typed_count);
    if ((paint.a == 0 && !typed) || !(l.box_width > 0) || !(l.box_height > 0)) continue;
    const PixelBox box = pixel_box(l.box_left, l.box_top, l.box_width, l.box_height);
    // Exact in single precision: the fraction of a float below 2^23 and a small integer.
    const float x = l.box_left - static_cast<float>(box.x0) + 1;
    const float y = l.box_top - static_cast<float>(box.y0) + 1;
    // The first typed letter's tile is drawn right after the box, before any letter, and lies
    // inside it: it belongs to the stamp.
    float typed_x = 0;
    float typed_width = 0;
    const Color typed_paint = with_opacity(ui.matched_background, plan.opacity);
    if (typed) {
      std::size_t position = 0;
      typed_width =
          text.glyph(next_character(plan.cell->label, position), size_key(l.size)).advance;
      typed_x = l.box_left + l.margin - static_cast<float>(box.x0) + 1;
    }
    const auto columns = static_cast<std::uint32_t>(box.x1 - box.x0);
    const auto rows = static_cast<std::uint32_t>(box.y1 - box.y0);
    auto found = std::find_if(stamps.begin(), stamps.end(), [&](const auto& s) {
      return s->x == x && s->y == y && s->width == l.box_width && s->height == l.box_height &&
             s->paint == paint && s->under == *plan.direct && s->typed_x == typed_x &&
             s->typed_width == typed_width && (typed_width == 0 || s->typed_paint == typed_paint);
    });
    if (found == stamps.end()) {
      auto patch = Canvas::create(columns + 2, rows + 2, Canvas::Start::Undefined);
      if (!patch) {
        // No room for the patch: fill in place, which is what the patch would show.
        fill_rect(canvas, paint, l.box_left, l.box_top, l.box_width, l.box_height, 1.0f);
        if (typed_width > 0) {
          fill_rect(canvas, typed_paint, l.box_left + l.margin, l.box_top, typed_width,
                    l.box_height, 1.0f);
        }
        continue;
      }
      store_rect(*patch, 0, 0, columns + 2, rows + 2, *plan.direct);
      fill_rect(*patch, paint, x, y, l.box_width, l.box_height, 1.0f);
      if (typed_width > 0) fill_rect(*patch, typed_paint, typed_x, y, typed_width, l.box_height, 1.0f);
      const std::uint64_t key = KeyHash(22)
                                    .add(x).add(y).add(l.box_width).add(l.box_height)
                                    .add(paint).add(std::uint64_t{*plan.direct})
                                    .add(typed_x).add(typed_width).add(typed_paint)
                                    .value();
      auto stamp = std::make_shared<Stamp>(Stamp{x, y, l.box_width, l.box_height, paint,
                                                 *plan.direct, typed_x, typed_width, typed_paint,
                                                 columns, rows, {}, key, {}});
      stamp->pixels.resize(std::size_t{columns} * rows * 4);
      const std::span<const std::uint8_t> source = patch->pixels();
      const std::size_t patch_stride = std::size_t{columns + 2} * 4;
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::memcpy(stamp->pixels.data() + std::size_t{r} * columns * 4,
                    source.data() + (r + 1) * patch_stride + 4, std::size_t{columns} * 4);
      }
      stamps.push_back(std::move(stamp));
      found = stamps.end() - 1;
    }
    // The box lies inside its cell, and the cell inside the canvas; clip anyway.
    const PixelBox within = box.intersection(canvas.bounds());
    if (within.empty()) continue;
    plan.stamp = *found;
    plan.stamp_x = box.x0;
    plan.stamp_y = box.y0;
    if (scene == nullptr) {
      copy_box(canvas, within, (*found)->pixels.data(), columns, box.x0, box.y0);
      continue;
    }
    scene->copy(within, (*found)->pixels.data(), columns, box.x0, box.y0,
                std::shared_ptr<const void>(*found));
    scene->item(within, (*found)->key);
  }
}

}  // namespace tarvik
