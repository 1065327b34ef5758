#include "wlroots/screencopy.h"

#include <limits>
#include <type_traits>

namespace tarvik {

bool capture_format_accepted(std::uint32_t format) {
  return format == shm_format::argb8888 || format == shm_format::xrgb8888 ||
         format == shm_format::abgr8888 || format == shm_format::xbgr8888;
}

std::expected<std::vector<std::uint8_t>, std::string> convert_capture(
    std::span<const std::uint8_t> source, std::uint32_t format, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, bool y_invert, std::vector<std::uint8_t> memory) {
  if (!capture_format_accepted(format)) {
    return std::unexpected(std::string("unsupported screencopy format"));
  }
  if (static_cast<std::uint64_t>(stride) < static_cast<std::uint64_t>(width) * 4 ||
      static_cast<std::uint64_t>(stride) * height > source.size()) {
    return std::unexpected(std::string("screencopy buffer does not match its description"));
  }
  const bool swap = format == shm_format::argb8888 || format == shm_format::xrgb8888;
  const bool opaque = format == shm_format::xrgb8888 || format == shm_format::xbgr8888;
  std::vector<std::uint8_t> image = std::move(memory);
  image.resize(static_cast<std::size_t>(width) * 4 * height);
  // The same byte moves on every pixel of a row, chosen once per image, so that the compiler
  // turns the loop into vector code: with a test per pixel it took 3 ms for 1280x720, as long as
  // the search for controls in it.
  const auto convert_row = [width](const std::uint8_t* in, std::uint8_t* out, auto swapped,
                                   auto solid) {
    constexpr std::size_t red = decltype(swapped)::value ? 2 : 0;
    constexpr std::size_t blue = decltype(swapped)::value ? 0 : 2;
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[red];
      out[1] = in[1];
      out[2] = in[blue];
      out[3] = decltype(solid)::value ? std::uint8_t{255} : in[3];
    }
  };
  for (std::uint32_t row = 0; row < height; ++row) {
    std::uint32_t from = y_invert ? height - 1 - row : row;
    const std::uint8_t* in = source.data() + static_cast<std::size_t>(from) * stride;
    std::uint8_t* out = image.data() + static_cast<std::size_t>(row) * width * 4;
    if (swap && opaque) {
      convert_row(in, out, std::true_type{}, std::true_type{});
    } else if (swap) {
      convert_row(in, out, std::true_type{}, std::false_type{});
    } else if (opaque) {
      convert_row(in, out, std::false_type{}, std::true_type{});
    } else {
      convert_row(in, out, std::false_type{}, std::false_type{});
    }
  }
  return image;
}

std::expected<vision::GreyImage, std::string> grey_capture(
    std::span<const std::uint8_t> source, std::uint32_t format, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, bool y_invert, std::int32_t transform,
    std::uint32_t logical_width, std::uint32_t logical_height, std::vector<std::uint8_t> memory) {
  if (!capture_format_accepted(format)) {
    return std::unexpected(std::string("unsupported screencopy format"));
  }
  constexpr std::uint32_t int_max = std::numeric_limits<std::int32_t>::max();
  if (static_cast<std::uint64_t>(stride) < static_cast<std::uint64_t>(width) * 4 ||
      static_cast<std::uint64_t>(stride) * height > source.size() || width > int_max ||
      height > int_max || logical_width > int_max || logical_height > int_max) {
    return std::unexpected(std::string("screencopy buffer does not match its description"));
  }
  const bool quarter = transform >= 0 && transform <= 7 && transform % 2 == 1;
  if (logical_width == 0 || logical_height == 0) {
    logical_width = quarter ? height : width;
    logical_height = quarter ? width : height;
  }
  const bool rgb_order = format == shm_format::argb8888 || format == shm_format::xrgb8888;
  vision::GreyImage grey = vision::grey_at_logical_size(
      {source, static_cast<int>(width), static_cast<int>(height), stride,
       rgb_order ? vision::ByteOrder::Bgrx : vision::ByteOrder::Rgbx, y_invert, transform},
      static_cast<int>(logical_width), static_cast<int>(logical_height), std::move(memory));
  if (grey.pixels.empty()) {
    return std::unexpected(std::string("screencopy buffer does not match its description"));
  }
  return grey;
}

UprightImage upright_capture(std::vector<std::uint8_t> image, std::uint32_t width,
                             std::uint32_t height, std::int32_t transform) {
  if (transform <= 0 || transform > 7 ||
      image.size() != static_cast<std::size_t>(width) * height * 4) {
    return UprightImage{std::move(image), width, height};
  }
  const bool quarter = transform % 2 == 1;
  const std::uint32_t out_width = quarter ? height : width;
  const std::uint32_t out_height = quarter ? width : height;
  // Where the buffer pixel of the upright pixel (x, y) is: the buffer is the upright image
  // turned by the transform (counter-clockwise quarter turns, mirrored for 4 to 7).
  const auto source = [&](std::uint32_t x, std::uint32_t y) -> std::size_t {
    std::uint32_t bx = 0;
    std::uint32_t by = 0;
    switch (transform) {
      case 1: bx = y; by = out_width - 1 - x; break;                      // 90
      case 2: bx = out_width - 1 - x; by = out_height - 1 - y; break;     // 180
      case 3: bx = out_height - 1 - y; by = x; break;                     // 270
      case 4: bx = out_width - 1 - x; by = y; break;                      // flipped
      case 5: bx = y; by = x; break;                                      // flipped 90
      case 6: bx = x; by = out_height - 1 - y; break;                     // flipped 180
      case 7: bx = out_height - 1 - y; by = out_width - 1 - x; break;     // flipped 270
    }
    return (static_cast<std::size_t>(by) * width + bx) * 4;
  };
  std::vector<std::uint8_t> upright(image.size());
  std::uint8_t* out = upright.data();
  for (std::uint32_t y = 0; y < out_height; ++y) {
    for (std::uint32_t x = 0; x < out_width; ++x, out += 4) {
      const std::uint8_t* in = image.data() + source(x, y);
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = in[3];
    }
  }
  return UprightImage{std::move(upright), out_width, out_height};
}

}  // namespace tarvik
