// Outputs and overlays: the outputs of the desktop, a see-through overlay on each, the frames
// shown there and the parking of those not in use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/outputs.h"
#include "core/status.h"

namespace tarvik {

// Writable memory for one output's next frame (Overlays::frame_target): width * height * 4
// bytes, B, G, R, A premultiplied, rows of width * 4 bytes, to be written whole and handed back
// to present_frame. Valid until then and no longer than the next frame_target or parking: the
// desktop may move its memory to make room for another buffer.
struct FrameTarget {
  std::string output;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<std::uint8_t> pixels;
  // Memory of desktops without buffers of their own (the default frame_target).
  std::unique_ptr<std::uint8_t[]> owned;
  // The frame the memory still holds: the tag it was presented with, 0 when unknown (fresh
  // memory). Drawing may then write only where the new frame differs from that one.
  std::uint64_t holds = 0;
  // The desktop's own number for the memory it handed out (0: memory of the target's own).
  std::uint64_t serial = 0;
  // Set before present_frame: the new frame's tag (0: none), and the rectangles of the buffer
  // where it differs from frame `damage_since` (absent: all of it). The desktop damages all of
  // it unless the overlay shows that frame.
  std::uint64_t tag = 0;
  std::optional<std::vector<Rect>> damage;
  std::uint64_t damage_since = 0;
};

}  // namespace tarvik

namespace tarvik::desktop {

class Overlays {
 public:
  virtual ~Overlays() = default;

  virtual const std::vector<OutputRecord>& outputs() const = 0;
  virtual const std::vector<Overlay>& overlay_states() const = 0;

  // Parks every overlay but those named in `keep` (1 x 1, transparent, no keyboard); those go
  // on showing their frames. An overlay already parked is left as it is.
  virtual Status park_overlays(const std::vector<std::string>& keep) = 0;
  // Whether the memory frames are drawn into stays ready while no mode is active (true, the
  // default), or is given back whenever a mode ends. Desktops that keep no such memory have
  // nothing to do.
  virtual Status keep_memory_when_idle(bool keep) {
    static_cast<void>(keep);
    return {};
  }
  // Whether the compositor still holds frames shown earlier, so that drawing another now would
  // take memory beyond what is kept ready. Desktops without such memory never do.
  virtual bool frames_held() const { return false; }
  // Pixels are B, G, R, A premultiplied, width * height * 4 bytes; an empty span draws nothing.
  virtual Status present(const std::string& output, std::span<const std::uint8_t> pixels,
                         std::uint32_t width, std::uint32_t height) = 0;
  // Memory to draw the next frame of `output` into, so that it need not be copied there. By
  // default a frame of its own, which present_frame passes to present.
  virtual std::expected<FrameTarget, std::string> frame_target(const std::string& output,
                                                               std::uint32_t width,
                                                               std::uint32_t height);
  // Whether `target`, handed out by frame_target and not presented, may still be drawn into:
  // a later target of its output, or overlays built anew, take its memory back.
  virtual bool holds_target(const FrameTarget& target) const {
    static_cast<void>(target);
    return true;
  }
  // Shows a frame drawn into the memory of frame_target, exactly as present would.
  virtual Status present_frame(FrameTarget target) {
    return present(target.output, target.pixels, target.width, target.height);
  }
};

}  // namespace tarvik::desktop
