#include "render/damage.h"

#include <cairo.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "render/canvas.h"
#include "render/text_renderer.h"

namespace tarvik {

DamageRegion DamageRegion::whole(std::uint32_t width, std::uint32_t height) {
  DamageRegion region;
  region.whole_ = true;
  if (width > 0 && height > 0) region.rects_.push_back(PixelBox{0, 0, width, height});
  return region;
}

DamageRegion DamageRegion::of(std::span<const PixelBox> boxes, std::uint32_t width,
                              std::uint32_t height) {
  DamageRegion region;
  const PixelBox canvas{0, 0, width, height};
  std::vector<cairo_rectangle_int_t> cut;
  cut.reserve(boxes.size());
  for (const PixelBox& box : boxes) {
    const PixelBox b = box.intersection(canvas);
    if (b.empty()) continue;
    cut.push_back(cairo_rectangle_int_t{static_cast<int>(b.x0), static_cast<int>(b.y0),
                                        static_cast<int>(b.x1 - b.x0),
                                        static_cast<int>(b.y1 - b.y0)});
  }
  if (cut.empty()) return region;
  // cairo's regions (pixman's) merge any number of rectangles into bands in one sweep.
  cairo_region_t* merged = cairo_region_create_rectangles(cut.data(), static_cast<int>(cut.size()));
  if (cairo_region_status(merged) != CAIRO_STATUS_SUCCESS) {
    cairo_region_destroy(merged);
    return whole(width, height);
  }
  const int count = cairo_region_num_rectangles(merged);
  region.rects_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(merged, i, &r);
    region.rects_.push_back(PixelBox{r.x, r.y, std::int64_t{r.x} + r.width,
                                     std::int64_t{r.y} + r.height});
  }
  cairo_region_destroy(merged);
  if (region.rects_.size() == 1 && region.rects_.front() == canvas) region.whole_ = true;
  return region;
}

std::uint64_t DamageRegion::area() const {
  std::uint64_t total = 0;
  for (const PixelBox& r : rects_) total += r.area();
  return total;
}

std::size_t DamageRegion::first_band_reaching(std::int64_t y) const {
  // Bands run top to bottom, so the rectangles' bottoms never decrease.
  return static_cast<std::size_t>(
      std::partition_point(rects_.begin(), rects_.end(),
                           [y](const PixelBox& r) { return r.y1 <= y; }) -
      rects_.begin());
}

DamageRegion::Overlap DamageRegion::overlap(const PixelBox& box) const {
  if (box.empty()) return Overlap::None;
  std::uint64_t covered = 0;
  for_each_piece(box, [&](const PixelBox& piece) { covered += piece.area(); });
  if (covered == 0) return Overlap::None;
  return covered == box.area() ? Overlap::Inside : Overlap::Partly;
}

namespace {

// Adds to `changed` the boxes of the items of `before` and `after` that do not keep their
// pixels: those without an equal partner, and those whose partner is out of order.
void changed_boxes(std::span<const SceneItem> before, std::span<const SceneItem> after,
                   std::vector<PixelBox>& changed) {
  const auto fingerprint = [](const SceneItem& item) {
    return KeyHash(item.key)
        .add(static_cast<std::uint64_t>(item.box.x0))
        .add(static_cast<std::uint64_t>(item.box.y0))
        .add(static_cast<std::uint64_t>(item.box.x1))
        .add(static_cast<std::uint64_t>(item.box.y1))
        .value();
  };
  // The earlier frame's items by fingerprint in an open-addressed table; equal items sit in
  // drawing order along their probe sequence, so the earliest untaken one is found first.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::size_t slots = 16;
  while (slots < 2 * before.size()) slots *= 2;
  struct Slot {
    std::uint64_t fingerprint = 0;
    std::uint32_t index = none;
  };
  std::vector<Slot> table(slots);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::uint64_t f = fingerprint(before[i]);
    std::size_t at = static_cast<std::size_t>(f) & mask;
    while (table[at].index != none) at = (at + 1) & mask;
    table[at] = Slot{f, static_cast<std::uint32_t>(i)};
  }

  // Each new item takes the earliest unmatched equal old one.
  std::vector<std::uint32_t> match(after.size(), none);
  std::vector<bool> old_taken(before.size(), false);
  std::vector<bool> old_matched(before.size(), false);
  std::size_t expected = 0;  // the old item after the last match: most frames keep their order
  for (std::size_t j = 0; j < after.size(); ++j) {
    if (expected < before.size() && !old_taken[expected] && before[expected] == after[j]) {
      old_taken[expected] = true;
      match[j] = static_cast<std::uint32_t>(expected++);
      continue;
    }
    const std::uint64_t f = fingerprint(after[j]);
    for (std::size_t at = static_cast<std::size_t>(f) & mask; table[at].index != none;
         at = (at + 1) & mask) {
      const std::uint32_t i = table[at].index;
      if (table[at].fingerprint != f || old_taken[i] || !(before[i] == after[j])) continue;
      old_taken[i] = true;
      match[j] = i;
      expected = std::size_t{i} + 1;
      break;
    }
  }

  // Matched items keep their pixels only if they keep their order: the longest run of matches
  // whose old positions increase stays, the rest counts as changed.
  std::vector<std::uint32_t> tails;       // smallest old position ending a run of each length
  std::vector<std::uint32_t> tail_index;  // the new index of that run's end
  std::vector<std::uint32_t> previous(after.size(), none);
  for (std::size_t j = 0; j < after.size(); ++j) {
    if (match[j] == none) continue;
    const auto at = static_cast<std::size_t>(
        std::lower_bound(tails.begin(), tails.end(), match[j]) - tails.begin());
    if (at > 0) previous[j] = tail_index[at - 1];
    if (at == tails.size()) {
      tails.push_back(match[j]);
      tail_index.push_back(static_cast<std::uint32_t>(j));
    } else {
      tails[at] = match[j];
      tail_index[at] = static_cast<std::uint32_t>(j);
    }
  }
  std::vector<bool> kept(after.size(), false);
  for (std::uint32_t j = tails.empty() ? none : tail_index.back(); j != none; j = previous[j]) {
    kept[j] = true;
    old_matched[match[j]] = true;
  }

  for (std::size_t j = 0; j < after.size(); ++j) {
    if (!kept[j]) changed.push_back(after[j].box);
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!old_matched[i]) changed.push_back(before[i].box);
  }
}

// The tiles of 8 x 8 pixels lying wholly inside boxes seen so far: a part of the boxes' union,
// known without merging them.
class TileCover {
 public:
  TileCover(std::uint32_t width, std::uint32_t height)
      : columns_(width / tile), rows_(height / tile),
        covered_(static_cast<std::size_t>(columns_ * rows_), 0) {}

  // Whether every pixel of the (non-empty) box lies in covered tiles.
  bool covers(const PixelBox& box) const {
    if (box.x0 < 0 || box.y0 < 0 || box.x1 > columns_ * tile || box.y1 > rows_ * tile) {
      return false;
    }
    for (std::int64_t y = box.y0 / tile; y < (box.y1 + tile - 1) / tile; ++y) {
      const std::uint8_t* row = covered_.data() + y * columns_;
      for (std::int64_t x = box.x0 / tile; x < (box.x1 + tile - 1) / tile; ++x) {
        if (row[x] == 0) return false;
      }
    }
    return true;
  }

  // Covers the tiles wholly inside the box; the area newly covered.
  std::uint64_t add(const PixelBox& box) {
    const std::int64_t x0 = std::max<std::int64_t>((box.x0 + tile - 1) / tile, 0);
    const std::int64_t y0 = std::max<std::int64_t>((box.y0 + tile - 1) / tile, 0);
    const std::int64_t x1 = std::min(box.x1 < 0 ? 0 : box.x1 / tile, columns_);
    const std::int64_t y1 = std::min(box.y1 < 0 ? 0 : box.y1 / tile, rows_);
    std::uint64_t added = 0;
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* row = covered_.data() + y * columns_;
      for (std::int64_t x = x0; x < x1; ++x) {
        added += static_cast<std::uint64_t>(1 - row[x]) * tile * tile;
        row[x] = 1;
      }
    }
    return added;
  }

 private:
  static constexpr std::int64_t tile = 8;
  std::int64_t columns_, rows_;
  std::vector<std::uint8_t> covered_;
};

}  // namespace

DamageRegion scene_damage(std::span<const SceneItem> before, std::span<const SceneItem> after,
                          std::uint32_t width, std::uint32_t height, DamageUse use) {
  // Items equal at the start and at the end of both frames keep their pixels whatever lies
  // between; a frame drawn again is found equal here without hashing, and a key that changes
  // a few cells leaves only those between its first and last change to be matched.
  const auto [first_before, first_after] = std::mismatch(before.begin(), before.end(),
                                                         after.begin(), after.end());
  const std::size_t head = static_cast<std::size_t>(first_before - before.begin());
  const std::size_t most_tail = std::min(before.size(), after.size()) - head;
  std::size_t tail = 0;
  while (tail < most_tail && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<PixelBox> changed;
  changed_boxes(before.subspan(head, before.size() - head - tail),
                after.subspan(head, after.size() - head - tail), changed);
  // A few boxes merge cheaply. Of many, most lie inside others (a changed cell's label box and
  // letters inside its fill) and are dropped before merging, which leaves the union as it is;
  // and when drawing, boxes surely covering three quarters of the canvas make the whole of it.
  if (changed.size() > 256) {
    const PixelBox canvas{0, 0, width, height};
    TileCover cover(width, height);
    std::uint64_t covered = 0;
    std::size_t kept = 0;
    for (const PixelBox& box : changed) {
      const PixelBox b = box.intersection(canvas);
      if (b.empty() || cover.covers(b)) continue;
      covered += cover.add(b);
      if (use == DamageUse::Draw && covered > canvas.area() / 4 * 3) {
        return DamageRegion::whole(width, height);
      }
      changed[kept++] = b;
    }
    changed.resize(kept);
  }
  return DamageRegion::of(changed, width, height);
}

namespace {

void run(const Scene::Operation& operation, Canvas& canvas, const PixelBox& clip) {
  if (operation.kind == Scene::Operation::Kind::Glyph) {
    operation.text->blend_glyph(canvas, *operation.glyph,
                                TextPaint{operation.size, operation.color, operation.opacity},
                                operation.x, operation.y, clip);
  } else if (operation.kind == Scene::Operation::Kind::Copy) {
    copy_box(canvas, clip, operation.image, operation.columns, operation.origin_x,
             operation.origin_y);
  } else {
    operation.draw(canvas, clip);
  }
}

// Rows per band of a whole drawing: small enough that a band stays in the core's cache while
// every operation reaching it draws there, along with the glyphs and stamps copied in.
std::int64_t band_rows(std::uint32_t width) {
  constexpr std::uint64_t band_bytes = 512 * 1024;
  const std::uint64_t stride = std::max<std::uint64_t>(std::uint64_t{width} * 4, 1);
  return std::max<std::int64_t>(8, static_cast<std::int64_t>(band_bytes / stride));
}

// Draws the scene band by band (inside `region` only, unless null), each band's operations in
// drawing order, clipped to the band. A pixel still sees the operations covering it in the same
// order, so the bytes are those of drawing each operation whole; but a 4K frame is 33 MB, and
// drawing its operations one after another over all of it fetches every pixel from memory once
// per pass (the fill, the label boxes, the letters, the lines: a vertical line alone misses at
// every row). False, having drawn nothing, when rasterised operations reach across many bands:
// each piece of those costs the rasteriser a window and a pass over the path.
bool draw_in_bands(const Scene& scene, Canvas& canvas, const DamageRegion* region) {
  const PixelBox all = canvas.bounds();
  const std::int64_t rows = band_rows(canvas.width());
  const auto bands = static_cast<std::size_t>((all.y1 + rows - 1) / rows);
  const std::vector<Scene::Operation>& operations = scene.operations();
  if (bands <= 1 || operations.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  // The operations of each band, in drawing order: counted, then placed (CSR).
  std::vector<std::uint32_t> start(bands + 1, 0);
  std::size_t rasterised = 0;
  std::size_t rasterised_pieces = 0;
  const auto band_span = [&](const PixelBox& box) {
    return std::pair{static_cast<std::size_t>(box.y0 / rows),
                     static_cast<std::size_t>((box.y1 - 1) / rows) + 1};
  };
  for (const Scene::Operation& operation : operations) {
    const PixelBox box = operation.box.intersection(all);
    if (box.empty()) continue;
    const auto [first, last] = band_span(box);
    if (operation.kind == Scene::Operation::Kind::Rasterised) {
      ++rasterised;
      rasterised_pieces += last - first;
    }
    for (std::size_t b = first; b < last; ++b) ++start[b + 1];
  }
  if (rasterised_pieces > 2 * rasterised + 64) return false;
  for (std::size_t b = 0; b < bands; ++b) start[b + 1] += start[b];
  std::vector<std::uint32_t> placed(start.begin(), start.end() - 1);
  std::vector<std::uint32_t> order(start.back());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const PixelBox box = operations[i].box.intersection(all);
    if (box.empty()) continue;
    const auto [first, last] = band_span(box);
    for (std::size_t b = first; b < last; ++b) order[placed[b]++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t b = 0; b < bands; ++b) {
    const PixelBox band{all.x0, static_cast<std::int64_t>(b) * rows, all.x1,
                        std::min(all.y1, static_cast<std::int64_t>(b + 1) * rows)};
    for (std::uint32_t k = start[b]; k < start[b + 1]; ++k) {
      const Scene::Operation& operation = operations[order[k]];
      const PixelBox clip = operation.box.intersection(band);
      if (region == nullptr) {
        run(operation, canvas, clip);
      } else {
        region->for_each_piece(clip, [&](const PixelBox& piece) { run(operation, canvas, piece); });
      }
    }
  }
  return true;
}

}  // namespace

void draw_scene(const Scene& scene, Canvas& canvas) {
  draw_scene(scene, canvas, DamageRegion::whole(canvas.width(), canvas.height()));
}

void draw_scene(const Scene& scene, Canvas& canvas, const DamageRegion& region) {
  if (region.empty()) return;
  const PixelBox all = canvas.bounds();
  // A large region is drawn in bands like a whole frame, only inside the region: a first letter
  // at 2160p damages three fifths of the frame, and drawing the rest too cost more than finding
  // it. Without bands, piecewise drawing costs more per pixel than drawing whole, which wins
  // once most of the canvas is to be drawn anyway.
  if (region.is_whole()) {
    if (draw_in_bands(scene, canvas, nullptr)) return;
  } else if (region.area() * 4 > all.area() && draw_in_bands(scene, canvas, &region)) {
    return;
  }
  if (region.is_whole() || region.area() * 2 > all.area()) {
    for (const Scene::Operation& operation : scene.operations()) {
      run(operation, canvas,
          operation.kind == Scene::Operation::Kind::Rasterised ? all
                                                                : operation.box.intersection(all));
    }
    return;
  }
  for (const Scene::Operation& operation : scene.operations()) {
    switch (region.overlap(operation.box)) {
      case DamageRegion::Overlap::None:
        break;
      case DamageRegion::Overlap::Inside:
        // All of what it draws is to be drawn: the rasteriser needs no window.
        run(operation, canvas,
            operation.kind == Scene::Operation::Kind::Rasterised
                ? all
                : operation.box.intersection(all));
        break;
      case DamageRegion::Overlap::Partly:
        region.for_each_piece(operation.box,
                              [&](const PixelBox& piece) { run(operation, canvas, piece); });
        break;
    }
  }
}

std::uint64_t FrameHistory::remember(const std::string& output, std::uint32_t width,
                                     std::uint32_t height, std::uint64_t epoch,
                                     std::vector<SceneItem> items) {
  Output& o = outputs_[output];
  const std::uint64_t tag = next_tag_++;
  o.frames.push_back(Frame{tag, width, height, epoch, std::move(items)});
  if (o.frames.size() > kept_frames) {
    forget_between(o, o.frames.front().tag);
    o.frames.erase(o.frames.begin());
  }
  return tag;
}

void FrameHistory::forget_between(Output& o, std::uint64_t tag) {
  std::erase_if(o.between, [tag](const Between& b) { return b.from == tag || b.to == tag; });
}

const FrameHistory::Frame* FrameHistory::find(const Output& o, std::uint64_t tag) const {
  for (const Frame& frame : o.frames) {
    if (frame.tag == tag) return &frame;
  }
  return nullptr;
}

bool FrameHistory::again(const std::string& output, std::uint64_t tag, std::uint32_t width,
                         std::uint32_t height, std::uint64_t epoch) {
  const auto o = outputs_.find(output);
  if (tag == 0 || o == outputs_.end()) return false;
  auto& frames = o->second.frames;
  const auto at = std::find_if(frames.begin(), frames.end(),
                               [tag](const Frame& f) { return f.tag == tag; });
  if (at == frames.end() || at->width != width || at->height != height || at->epoch != epoch) {
    return false;
  }
  std::rotate(at, std::next(at), frames.end());
  return true;
}

DamageRegion FrameHistory::damage_between(const std::string& output, std::uint64_t from,
                                          std::uint64_t to, std::uint32_t width,
                                          std::uint32_t height) {
  const auto o = outputs_.find(output);
  if (o == outputs_.end()) return DamageRegion::whole(width, height);
  const Frame* after = find(o->second, to);
  const Frame* before = find(o->second, from);
  if (after == nullptr || before == nullptr || after->width != width ||
      after->height != height || before->width != width || before->height != height ||
      before->epoch != after->epoch) {
    return DamageRegion::whole(width, height);
  }
  // The pixels where two frames may differ are the same whichever of them a buffer holds.
  for (const Between& b : o->second.between) {
    if ((b.from == from && b.to == to) || (b.from == to && b.to == from)) return b.region;
  }
  DamageRegion region = scene_damage(before->items, after->items, after->width, after->height);
  note_between(o->second, from, to, region);
  return region;
}

void FrameHistory::note_between(Output& o, std::uint64_t from, std::uint64_t to,
                                const DamageRegion& region) {
  // Each pair of kept frames at most once.
  constexpr std::size_t kept_pairs = kept_frames * (kept_frames - 1) / 2;
  if (o.between.size() >= kept_pairs) o.between.erase(o.between.begin());
  o.between.push_back(Between{from, to, region});
}

DamageRegion FrameHistory::damage(const std::string& output, std::uint64_t tag,
                                  std::span<const SceneItem> after, std::uint32_t width,
                                  std::uint32_t height, std::uint64_t epoch) const {
  return compare(output, tag, after, width, height, epoch, DamageUse::Draw);
}

DamageRegion FrameHistory::compare(const std::string& output, std::uint64_t tag,
                                   std::span<const SceneItem> after, std::uint32_t width,
                                   std::uint32_t height, std::uint64_t epoch,
                                   DamageUse use) const {
  const auto o = outputs_.find(output);
  if (tag == 0 || o == outputs_.end()) return DamageRegion::whole(width, height);
  for (const Frame& frame : o->second.frames) {
    if (frame.tag != tag) continue;
    if (frame.width != width || frame.height != height || frame.epoch != epoch) break;
    return scene_damage(frame.items, after, width, height, use);
  }
  return DamageRegion::whole(width, height);
}

FrameHistory::Kept FrameHistory::keep(const std::string& output, std::uint64_t held,
                                      const DamageRegion& redrawn, std::uint64_t shown,
                                      std::vector<SceneItem> items, std::uint32_t width,
                                      std::uint32_t height, std::uint64_t epoch) {
  if (held != 0 && redrawn.empty() && again(output, held, width, height, epoch)) {
    return Kept{held, damage_between(output, shown, held, width, height)};
  }
  Kept kept;
  kept.since_shown = compare(output, shown, items, width, height, epoch, DamageUse::Report);
  kept.tag = remember(output, width, height, epoch, std::move(items));
  // Kept for a key that goes back to the frame on screen (BackSpace after a letter).
  Output& o = outputs_[output];
  if (shown != 0 && !kept.since_shown.is_whole() && find(o, shown) != nullptr) {
    note_between(o, shown, kept.tag, kept.since_shown);
  }
  return kept;
}

void FrameHistory::shown(const std::string& output, std::uint64_t tag) {
  outputs_[output].shown = tag;
}

std::uint64_t FrameHistory::shown(const std::string& output) const {
  const auto o = outputs_.find(output);
  return o == outputs_.end() ? 0 : o->second.shown;
}

std::vector<Rect> damage_rects(const DamageRegion& region) {
  std::vector<Rect> rects;
  rects.reserve(region.rects().size());
  for (const PixelBox& r : region.rects()) {
    rects.push_back(Rect{static_cast<std::uint32_t>(r.x0), static_cast<std::uint32_t>(r.y0),
                         static_cast<std::uint32_t>(r.x1 - r.x0),
                         static_cast<std::uint32_t>(r.y1 - r.y0)});
  }
  return rects;
}

}  // namespace tarvik
