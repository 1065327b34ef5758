#include "render/scene.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "render/text_renderer.h"

namespace tarvik {

namespace {

// std::floor and std::ceil are calls into libm without SSE 4.1, and a frame asks for tens of
// thousands of boxes; truncation is exact for the finite values below 1e9 that reach here.
std::int64_t floor_to_int(float v) {
  const auto t = static_cast<std::int64_t>(v);
  return static_cast<float>(t) > v ? t - 1 : t;
}

std::int64_t ceil_to_int(float v) {
  const auto t = static_cast<std::int64_t>(v);
  return static_cast<float>(t) < v ? t + 1 : t;
}

}  // namespace

PixelBox pixel_box(float x, float y, float width, float height) {
  constexpr std::int64_t huge = std::int64_t{1} << 40;
  constexpr float limit = 1e9f;
  if (!(std::fabs(x) < limit && std::fabs(y) < limit && std::fabs(width) < limit &&
        std::fabs(height) < limit)) {
    return PixelBox{-huge, -huge, huge, huge};
  }
  return PixelBox{floor_to_int(x), floor_to_int(y), ceil_to_int(x + std::max(width, 0.0f)),
                  ceil_to_int(y + std::max(height, 0.0f))};
}

KeyHash& KeyHash::add(float v) { return add(std::uint64_t{std::bit_cast<std::uint32_t>(v)}); }

KeyHash& KeyHash::add(double v) { return add(std::bit_cast<std::uint64_t>(v)); }

KeyHash& KeyHash::add_bytes(std::span<const std::uint8_t> bytes) {
  add(std::uint64_t{bytes.size()});
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    add(word);
  }
  std::uint64_t rest = 0;
  std::memcpy(&rest, bytes.data() + i, bytes.size() - i);
  return add(rest);
}

void Scene::add_draw(bool direct, const PixelBox& box, Draw draw) {
  Operation operation;
  operation.kind = direct ? Operation::Kind::Direct : Operation::Kind::Rasterised;
  operation.box = box;
  operation.draw = std::move(draw);
  operations_.push_back(std::move(operation));
}

void Scene::direct(const PixelBox& box, Draw draw) {
  add_draw(true, box, std::move(draw));
}

void Scene::rasterised(const PixelBox& box, Draw draw) {
  add_draw(false, box, std::move(draw));
}

void Scene::glyph(TextRenderer& text, const CachedGlyph& glyph, const TextPaint& paint, float x,
                  float y, const PixelBox& box) {
  Operation operation;
  operation.kind = Operation::Kind::Glyph;
  operation.box = box;
  operation.text = &text;
  operation.glyph = &glyph;
  operation.color = paint.color;
  operation.opacity = paint.opacity;
  operation.size = paint.size;
  operation.x = x;
  operation.y = y;
  operations_.push_back(std::move(operation));
}

void Scene::copy(const PixelBox& box, const std::uint8_t* image, std::uint32_t columns,
                 std::int64_t origin_x, std::int64_t origin_y,
                 const std::shared_ptr<const void>& owner) {
  Operation operation;
  operation.kind = Operation::Kind::Copy;
  operation.box = box;
  operation.image = image;
  operation.columns = columns;
  operation.origin_x = origin_x;
  operation.origin_y = origin_y;
  operations_.push_back(std::move(operation));
  if (owners_.empty() || owners_.back() != owner) owners_.push_back(owner);
}

void Scene::item(const PixelBox& box, std::uint64_t key) { items_.push_back(SceneItem{box, key}); }

}  // namespace tarvik
