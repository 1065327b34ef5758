// Damage: which pixels of a frame differ from one drawn earlier, found by comparing the two
// frames' scenes instead of their pixels, and the frames each output's buffers hold, so that a
// buffer used again is drawn only where its old frame and the new one differ.
//
// Why comparing items is enough: a pixel's value is what the items covering it leave, one after
// another, on the canvas's start. Items present in both frames in the same order (same key,
// same box) leave the same values; every other item, old or new, is damage over its whole box.
// A pixel outside all of those is covered by the same items in the same order in both frames.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "mode/rect.h"
#include "render/scene.h"

namespace tarvik {

class Canvas;

// A set of pixels of a canvas as disjoint rectangles in bands (rows of equal-height
// rectangles, top to bottom, each left to right), or the whole canvas.
class DamageRegion {
 public:
  // The whole canvas.
  static DamageRegion whole(std::uint32_t width, std::uint32_t height);
  // The union of the boxes, cut to the canvas.
  static DamageRegion of(std::span<const PixelBox> boxes, std::uint32_t width,
                         std::uint32_t height);

  bool is_whole() const { return whole_; }
  bool empty() const { return !whole_ && rects_.empty(); }
  std::uint64_t area() const;
  // The rectangles (the canvas alone when whole).
  const std::vector<PixelBox>& rects() const { return rects_; }

  enum class Overlap { None, Inside, Partly };
  Overlap overlap(const PixelBox& box) const;
  // Calls f(piece) for each non-empty intersection of `box` with the region's rectangles.
  template <typename F>
  void for_each_piece(const PixelBox& box, F&& f) const {
    for (std::size_t i = first_band_reaching(box.y0); i < rects_.size(); ++i) {
      const PixelBox& r = rects_[i];
      if (r.y0 >= box.y1) break;
      const PixelBox piece = r.intersection(box);
      if (!piece.empty()) f(piece);
    }
  }

 private:
  std::size_t first_band_reaching(std::int64_t y) const;

  bool whole_ = false;
  std::vector<PixelBox> rects_;
};

// The pixels where frames made of `before` and `after` (of one size) may differ.
DamageRegion scene_damage(std::span<const SceneItem> before, std::span<const SceneItem> after,
                          std::uint32_t width, std::uint32_t height);

// Draws the scene onto `canvas` (of the scene's size) inside `region` only; the pixels there
// become exactly those of drawing the whole scene.
void draw_scene(const Scene& scene, Canvas& canvas, const DamageRegion& region);
void draw_scene(const Scene& scene, Canvas& canvas);

// What each output's recent frames were made of, by the tag they were shown with. A tag names a
// frame for good, so memory that still holds a frame can say which one; `epoch` marks what
// items cannot see (the font and configuration behind glyphs): frames of another epoch are
// never compared.
class FrameHistory {
 public:
  // Keeps the frame's items and gives it a fresh tag (never 0).
  std::uint64_t remember(const std::string& output, std::uint32_t width, std::uint32_t height,
                         std::uint64_t epoch, std::vector<SceneItem> items);
  // Where a buffer holding frame `tag` (0: unknown) differs from `after`; whole when the
  // frame is unknown, forgotten, of another size or epoch.
  DamageRegion damage(const std::string& output, std::uint64_t tag,
                      std::span<const SceneItem> after, std::uint32_t width,
                      std::uint32_t height, std::uint64_t epoch) const;
  // The frame an output shows now.
  void shown(const std::string& output, std::uint64_t tag);
  std::uint64_t shown(const std::string& output) const;
  void clear() { outputs_.clear(); }

  // Frames kept per output: one for each buffer the display keeps (three), and the one being
  // drawn.
  static constexpr std::size_t kept_frames = 4;

 private:
  struct Frame {
    std::uint64_t tag = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t epoch = 0;
    std::vector<SceneItem> items;
  };
  struct Output {
    std::vector<Frame> frames;  // oldest first
    std::uint64_t shown = 0;
  };
  std::map<std::string, Output, std::less<>> outputs_;
  std::uint64_t next_tag_ = 1;
};

// Damage rectangles as the display takes them.
std::vector<Rect> damage_rects(const DamageRegion& region);

}  // namespace tarvik
