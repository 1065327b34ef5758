// Screen capture: one-shot copies of an output (for the lens and for vision), and a watch that
// keeps a copy current while idle, with probes that tell when the compositor has drawn a frame.
// Every result arrives through DesktopEvents::on_capture with the serial it was asked with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/capture.h"
#include "core/status.h"

namespace tarvik::desktop {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // A capture of `output`, delivered with `serial`, made into the image its use needs (see
  // HeldCapture).
  virtual Status request_capture(const std::string& output, std::uint64_t serial,
                                 CaptureUse use) = 0;
  // Abandons every one-shot capture in flight; their results never arrive. Watches stay.
  virtual void cancel_captures() = 0;
  // A capture's pixels that are done with, for a later capture to reuse; desktops that keep no
  // capture memory let them go.
  virtual void give_back_capture(std::vector<std::uint8_t> pixels) {
    static_cast<void>(pixels);
  }
  // Watches what `output` shows, for an image kept ready while idle. With the first frame that
  // changes anything on the output since the last watch's copy (at once when it was never
  // watched), its capture as a search uses it arrives with `serial`, and the watch is over. A
  // one-pixel capture arrives with `probe` once the compositor has drawn a frame that looked at
  // the watch: after the probe, a watch that has not reported means the output shows what its
  // last copy showed. Asked for while the output's overlay is parked. A watch ends with
  // end_watch (cancel_captures leaves it) or its output; on failure, `serial` arrives with the
  // error.
  virtual Status watch_screen(const std::string& output, std::uint64_t serial,
                              std::uint64_t probe) = 0;
  // Another probe of the watch on `output` (see watch_screen), arriving with `probe`.
  virtual Status probe_screen(const std::string& output, std::uint64_t probe) = 0;
  virtual void end_watch() = 0;
};

}  // namespace tarvik::desktop
