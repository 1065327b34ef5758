// A frame as the list of what it draws. A canvas made with Canvas::record keeps every
// primitive drawn onto it (fills, outlines, glyphs, direct stores, images) instead of
// rasterising it; the scene then draws the same pixels onto a real canvas, either whole or only
// inside a region. Each primitive also leaves items: the pixels it may change and a key for
// everything that decides their values, which is what two frames are compared by (damage.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "config/config.h"

namespace tarvik {

class Canvas;
struct CachedGlyph;
class TextRenderer;
struct TextPaint;

// A half-open box of whole device pixels.
struct PixelBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool contains(const PixelBox& other) const {
    return other.x0 >= x0 && other.y0 >= y0 && other.x1 <= x1 && other.y1 <= y1;
  }
  bool intersects(const PixelBox& other) const {
    return other.x0 < x1 && x0 < other.x1 && other.y0 < y1 && y0 < other.y1;
  }
  void include(const PixelBox& other) {
    x0 = std::min(x0, other.x0);
    y0 = std::min(y0, other.y0);
    x1 = std::max(x1, other.x1);
    y1 = std::max(y1, other.y1);
  }
  PixelBox intersection(const PixelBox& other) const {
    return PixelBox{std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1),
                    std::min(y1, other.y1)};
  }
  std::uint64_t area() const {
    return empty() ? 0 : static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
  }
  bool operator==(const PixelBox&) const = default;
};

// Every pixel a drawing of this float rectangle may touch; everything when it is not finite.
PixelBox pixel_box(float x, float y, float width, float height);

// What decides a piece of a frame: where it may draw, and a hash of how.
struct SceneItem {
  PixelBox box;
  std::uint64_t key = 0;
  bool operator==(const SceneItem&) const = default;
};

// Mixing values into an item key (64-bit, order-sensitive).
class KeyHash {
 public:
  explicit KeyHash(std::uint64_t kind) : value_(mix(kind + 0x9e3779b97f4a7c15ULL)) {}
  KeyHash& add(std::uint64_t v) {
    value_ = mix(value_ ^ (v + 0x9e3779b97f4a7c15ULL + (value_ << 6) + (value_ >> 2)));
    return *this;
  }
  KeyHash& add(float v);
  KeyHash& add(double v);
  KeyHash& add(Color c) {
    return add(std::uint64_t{c.r} | std::uint64_t{c.g} << 8 | std::uint64_t{c.b} << 16 |
               std::uint64_t{c.a} << 24);
  }
  KeyHash& add_bytes(std::span<const std::uint8_t> bytes);
  std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t value_;
};

class Scene {
 public:
  // Draws an operation's pixels inside `clip` (within the canvas and, but for operations
  // through the rasteriser given the whole canvas, within the operation's box). Operations
  // through the rasteriser draw onto a window when the clip is not the whole canvas
  // (draw_within).
  using Draw = std::function<void(Canvas& canvas, const PixelBox& clip)>;

  Scene(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  void reserve(std::size_t operations, std::size_t items) {
    operations_.reserve(operations);
    items_.reserve(items);
  }

  // An operation writing pixels itself, clipped by the clip it is given.
  void direct(const PixelBox& box, Draw draw);
  // An operation through the rasteriser, clipped by cairo.
  void rasterised(const PixelBox& box, Draw draw);
  // A glyph blend (the common case, kept out of std::function).
  void glyph(TextRenderer& text, const CachedGlyph& glyph, const TextPaint& paint, float x,
             float y, const PixelBox& box);
  // A copy of `box` from an image whose rows of `columns` pixels hold the canvas pixel
  // (origin_x, origin_y) first (copy_box); `owner` keeps the image alive as long as the scene.
  void copy(const PixelBox& box, const std::uint8_t* image, std::uint32_t columns,
            std::int64_t origin_x, std::int64_t origin_y, const std::shared_ptr<const void>& owner);
  // The items of what was added last (several for an operation made of separate pieces).
  void item(const PixelBox& box, std::uint64_t key);

  const std::vector<SceneItem>& items() const { return items_; }
  std::vector<SceneItem> release_items() { return std::move(items_); }

  struct Operation;
  const std::vector<Operation>& operations() const { return operations_; }

 private:
  void add_draw(bool direct, const PixelBox& box, Draw draw);

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<Operation> operations_;
  std::vector<SceneItem> items_;
  // What copied images belong to (an image copied several times in a row once).
  std::vector<std::shared_ptr<const void>> owners_;
};

struct Scene::Operation {
  enum class Kind : std::uint8_t { Direct, Rasterised, Glyph, Copy };
  Kind kind = Kind::Direct;
  PixelBox box;
  Draw draw;
  // Glyph blends.
  TextRenderer* text = nullptr;
  const CachedGlyph* glyph = nullptr;
  Color color{};
  float opacity = 1;
  float size = 0;
  float x = 0, y = 0;
  // Copies.
  const std::uint8_t* image = nullptr;
  std::uint32_t columns = 0;
  std::int64_t origin_x = 0, origin_y = 0;
};

}  // namespace tarvik
