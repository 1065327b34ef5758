// The stored captures of real windows (tests/vision/*.png) and what the accessibility tree said
// about them (*.controls), for the vision tests and benchmark.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vision/detect.h"

namespace tarvik::vision::testing {

struct Rgba {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  ImageView view() const {
    return {pixels.data(), width, height, static_cast<std::size_t>(width) * 4};
  }
};

struct KnownControl {
  PixelRect rect;
  std::string role;
  std::string name;
};

struct StoredCapture {
  Rgba image;
  PixelRect window;
  std::vector<KnownControl> controls;
};

// cairo gives premultiplied native-endian ARGB; captures are opaque, so only the order changes.
inline Rgba read_png(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("cannot read " + path);
  }
  cairo_surface_flush(surface);
  Rgba out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      const std::uint32_t argb = row[x];
      std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
      p[0] = (argb >> 16) & 0xff;
      p[1] = (argb >> 8) & 0xff;
      p[2] = argb & 0xff;
      p[3] = 0xff;
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

inline StoredCapture read_capture(const std::string& dir, const std::string& name) {
  StoredCapture capture;
  capture.image = read_png(dir + "/" + name + ".png");
  std::ifstream in(dir + "/" + name + ".controls");
  if (!in) throw std::runtime_error("cannot read " + name + ".controls");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    PixelRect r;
    words >> kind >> r.x >> r.y >> r.width >> r.height;
    if (kind == "window") {
      capture.window = r;
    } else if (kind == "control") {
      std::string rest;
      std::getline(words >> std::ws, rest);
      const auto bar = rest.find('|');
      capture.controls.push_back({r, rest.substr(0, bar),
                                  bar == std::string::npos ? "" : rest.substr(bar + 1)});
    }
  }
  return capture;
}

// A copy of `image` enlarged by a whole factor, as the same screen would be captured at that
// output scale.
inline Rgba enlarge(const Rgba& image, int factor) {
  Rgba out;
  out.width = image.width * factor;
  out.height = image.height * factor;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const std::uint8_t* from =
          &image.pixels[(static_cast<std::size_t>(y / factor) * image.width + x / factor) * 4];
      std::copy(from, from + 4, &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4]);
    }
  }
  return out;
}

// `image` repeated to fill width x height: a full screen made of real windows.
inline Rgba tile(const Rgba& image, int width, int height) {
  Rgba out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* from = &image.pixels[(static_cast<std::size_t>(y % image.height) *
                                                image.width + x % image.width) * 4];
      std::copy(from, from + 4, &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  return out;
}

}  // namespace tarvik::vision::testing
