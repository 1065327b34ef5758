// Screen capture with wlr-screencopy: the accepted shared-memory formats and the conversion of
// a copied frame into the plain RGBA image the lens uses.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vision/grey.h"

namespace tarvik {

namespace shm_format {
inline constexpr std::uint32_t argb8888 = 0;
inline constexpr std::uint32_t xrgb8888 = 1;
inline constexpr std::uint32_t abgr8888 = 0x34324241;  // "AB24"
inline constexpr std::uint32_t xbgr8888 = 0x34324258;  // "XB24"
}  // namespace shm_format

bool capture_format_accepted(std::uint32_t format);

// Converts a copied frame (`stride` bytes per row, `height` rows, y-inverted when the flag is
// set) into width * 4 * height bytes of red, green, blue, alpha, rows top to bottom. Fails when
// the description does not fit the bytes or the format is not accepted. The image is made in
// `memory` when given (an earlier image's, whose pages are already there).
std::expected<std::vector<std::uint8_t>, std::string> convert_capture(
    std::span<const std::uint8_t> source, std::uint32_t format, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, bool y_invert,
    std::vector<std::uint8_t> memory = {});

// A converted capture (4 bytes a pixel, rows of width * 4) as the output's logical space shows
// it. wlr-screencopy copies an output's pixels the way its buffer holds them, which on a
// rotated or mirrored output (wl_output.transform 1 to 7) is turned against what the user sees;
// the lens cuts its image in logical coordinates. Width and height are swapped for a quarter
// turn. An unknown transform leaves the image as it is.
struct UprightImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
UprightImage upright_capture(std::vector<std::uint8_t> image, std::uint32_t width,
                             std::uint32_t height, std::int32_t transform);

// The same copied frame read for vision's search: grey, upright, at the output's logical size
// (`logical_width` x `logical_height`, as the output shows it; 0 takes the frame's own size),
// without the colour image. Fails as convert_capture does.
std::expected<vision::GreyImage, std::string> grey_capture(
    std::span<const std::uint8_t> source, std::uint32_t format, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, bool y_invert, std::int32_t transform,
    std::uint32_t logical_width, std::uint32_t logical_height,
    std::vector<std::uint8_t> memory = {});

}  // namespace tarvik
