// The lens's state in a grid session: the fresh capture a descent waits for, the capture held
// for magnification, and the animation from the picked cell to the lens with its timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/capture_routes.h"
#include "config/config.h"
#include "core/capture.h"
#include "core/status.h"
#include "mode/grid_session.h"
#include "render/lens.h"

namespace tarvik {

// What the lens needs from before and after the key that changed the level stack.
struct LensSnapshot {
  std::optional<LensView> previous_view;  // displayed before the key
  std::optional<LensView> current_view;   // the current level's view after the key
  std::size_t previous_levels = 0;
  std::size_t current_levels = 0;
};

// A fresh screen capture awaited for the lens.
struct LensCaptureRequest {
  std::string output;
  std::uint64_t serial = 0;
  LensSnapshot snapshot;
};

// A capture the lens shows magnified, and the output it shows.
struct LensCapture {
  std::string output;
  HeldCapture image;
};

class Lens {
 public:
  Lens(Desktop& desktop, const Config& config, CaptureRoutes& routes, const MonotonicClock& clock)
      : desktop_(desktop), config_(config), routes_(routes), clock_(clock) {}

  // Asks for a capture of the output `snapshot`'s view shows, with the capture timeout on it.
  // On failure the capture still counts as awaited, for the caller to answer with the failure.
  Status request(LensSnapshot snapshot);
  // The serial of the capture awaited, if any; the grid is not drawn meanwhile.
  std::optional<std::uint64_t> awaited() const;
  // The request answered by the result (or timeout) with `serial`: the capture is no longer
  // awaited and whatever was held before is let go. Nothing when that capture is not awaited.
  std::optional<LensCaptureRequest> answered(std::uint64_t serial);
  void hold(std::string output, HeldCapture image);
  const LensCapture* held() const { return held_ ? &*held_ : nullptr; }

  // Animates from where the picked cell was shown before the key to the lens `session` shows
  // now; nothing to animate (or animation off) leaves the lens still. `epoch` is the timer's
  // token.
  void animate(const GridSession* session, const LensSnapshot& snapshot, std::uint64_t epoch);
  // The animation's frame at this moment; a finished animation, or one whose view is gone, is
  // over and the current view shows.
  std::optional<AnimationFrame> animation_frame(const std::optional<LensView>& view);
  // Ends the animation: the final lens shows. Whether one was running.
  bool stop_animation();
  // Whether the animation timer runs.
  bool animating() const { return timer_running_; }
  // After the animation timer fired and its frame was drawn: re-arms it while the animation
  // goes on.
  void frame_drawn(std::uint64_t epoch);
  // The session is over: nothing awaited, held or animated.
  void reset();

 private:
  Desktop& desktop_;
  const Config& config_;
  CaptureRoutes& routes_;
  const MonotonicClock& clock_;

  std::optional<LensCaptureRequest> pending_;
  std::optional<LensCapture> held_;
  std::optional<LensAnimation> animation_;
  bool timer_running_ = false;
};

}  // namespace tarvik
