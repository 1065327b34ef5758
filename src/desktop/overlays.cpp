#include "desktop/overlays.h"

#include <new>

namespace tarvik::desktop {

std::expected<FrameTarget, std::string> Overlays::frame_target(const std::string& output,
                                                              std::uint32_t width,
                                                              std::uint32_t height) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  FrameTarget target;
  target.output = output;
  target.width = width;
  target.height = height;
  target.owned.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!target.owned) return std::unexpected(std::string("cannot allocate a frame"));
  target.pixels = {target.owned.get(), bytes};
  return target;
}

}  // namespace tarvik::desktop
