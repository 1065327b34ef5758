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

#include "core/geometry.h"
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

// What a damage region is for: telling the display where a frame changed, or drawing a buffer,
// where a region surely covering three quarters of the canvas comes back whole (drawing the
// rest too costs less than merging thousands of boxes into the region).
enum class DamageUse { Report, Draw };

// The pixels where frames made of `before` and `after` (of one size) may differ.
DamageRegion scene_damage(std::span<const SceneItem> before, std::span<const SceneItem> after,
                          std::uint32_t width, std::uint32_t height,
                          DamageUse use = DamageUse::Report);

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
  // Where a buffer holding frame `tag` (0: unknown) differs from `after`, to draw it
  // (DamageUse::Draw); whole when the frame is unknown, forgotten, of another size or epoch.
  DamageRegion damage(const std::string& output, std::uint64_t tag,
                      std::span<const SceneItem> after, std::uint32_t width,
                      std::uint32_t height, std::uint64_t epoch) const;
  // Frame `tag` drawn again (a buffer holding it was found to need no drawing): it becomes the
  // newest kept frame and keeps its tag. False when it is not kept, or of another size or epoch.
  bool again(const std::string& output, std::uint64_t tag, std::uint32_t width,
             std::uint32_t height, std::uint64_t epoch);
  // Where a buffer holding frame `from` differs from frame `to`, both kept; whole when either is
  // unknown or they differ in size or epoch. Kept for frames that come back (a letter and
  // BackSpace), so a key that only returns to a known picture compares nothing; either way
  // round, as is the damage keep() finds for a new frame.
  DamageRegion damage_between(const std::string& output, std::uint64_t from, std::uint64_t to,
                              std::uint32_t width, std::uint32_t height);
  // A frame made of `items` was drawn into a buffer holding frame `held`, where `redrawn` says:
  // keeps it (under held's tag when nothing needed drawing, the buffer then holding that very
  // frame) and says where it differs from frame `shown`, the one on screen.
  struct Kept {
    std::uint64_t tag = 0;
    DamageRegion since_shown;
  };
  Kept keep(const std::string& output, std::uint64_t held, const DamageRegion& redrawn,
            std::uint64_t shown, std::vector<SceneItem> items, std::uint32_t width,
            std::uint32_t height, std::uint64_t epoch);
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
  struct Between {
    std::uint64_t from = 0, to = 0;
    DamageRegion region;
  };
  struct Output {
    std::vector<Frame> frames;  // oldest first
    std::uint64_t shown = 0;
    std::vector<Between> between;  // oldest first, of kept frames only
  };
  const Frame* find(const Output& o, std::uint64_t tag) const;
  DamageRegion compare(const std::string& output, std::uint64_t tag,
                       std::span<const SceneItem> after, std::uint32_t width,
                       std::uint32_t height, std::uint64_t epoch, DamageUse use) const;
  static void forget_between(Output& o, std::uint64_t tag);
  static void note_between(Output& o, std::uint64_t from, std::uint64_t to,
                           const DamageRegion& region);
  std::map<std::string, Output, std::less<>> outputs_;
  std::uint64_t next_tag_ = 1;
};

// Damage rectangles as the display takes them.
std::vector<Rect> damage_rects(const DamageRegion& region);

}  // namespace tarvik
