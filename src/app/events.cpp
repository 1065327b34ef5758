// Where the desktop's answers go: every capture result and timer to the part that asked for it,
// by the serial or token it was asked with.
#include <string>
#include <utility>

#include "app/controller.h"

namespace tarvik {

void App::Controller::on_capture(const std::string& output, std::uint64_t serial,
                                 std::expected<HeldCapture, std::string> result) {
  // Not asked for, asked about another output, or asked by a request that has ended.
  const std::optional<CaptureOwner> owner = captures_.owner(output, serial);
  if (!owner) return;
  // A serial delivers once: a capture is answered, a watch over once it reports.
  captures_.close(serial);
  switch (*owner) {
    case CaptureOwner::Lens:
      lens_captured(serial, std::move(result));
      return;
    case CaptureOwner::Vision:
      vision_delivered(serial, std::move(result));
      return;
    case CaptureOwner::Watch:
      // A change drawn in the frame a hints request waits for: its copy is the request's image.
      if (auto handed = prepared_.captured(serial, std::move(result))) {
        captures_.close(handed->serial);
        vision_captured(handed->serial, std::move(handed->image), handed->kept);
      }
      return;
  }
}

void App::Controller::cancel_captures() {
  if (auto* capture = screen_capture()) capture->cancel_captures();
}

void App::Controller::capture_timed_out(std::uint64_t serial) {
  const CaptureRoute* route = captures_.find(serial);
  if (route == nullptr) return;
  switch (route->owner) {
    case CaptureOwner::Lens:
      lens_captured(serial, std::unexpected(std::string("screen capture timed out")));
      return;
    case CaptureOwner::Vision:
      vision_timed_out(serial);
      return;
    case CaptureOwner::Watch:
      // Watches wait for a change as long as it takes.
      return;
  }
}

void App::Controller::on_timer(TimerKind kind, std::uint64_t token) {
  switch (kind) {
    case TimerKind::MotionTick:
      if (token == timer_epoch_ && motion_.running()) motion_timer_fired();
      return;
    case TimerKind::LensAnimationFrame:
      if (token == timer_epoch_ && lens_.animating()) animation_timer_fired();
      return;
    case TimerKind::KeyboardFocusCheck:
      // The keyboard came back, the mode ended or a newer leave armed its own check.
      if (!keyboard_focused_ && token == mode_generation_ &&
          !std::holds_alternative<mode::Idle>(mode_)) {
        cancel();
      }
      return;
    case TimerKind::ReadyGrids:
      if (token == ahead_.token && std::holds_alternative<mode::Idle>(mode_)) draw_ready_grids();
      return;
    case TimerKind::DragStep:
      if (token == timer_epoch_) drop_step();
      return;
    case TimerKind::ScreenWatch:
      if (std::holds_alternative<mode::Idle>(mode_)) prepared_.rewatch(token);
      return;
    case TimerKind::CaptureTimeout:
      capture_timed_out(token);
      return;
  }
}

}  // namespace tarvik
