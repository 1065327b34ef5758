// The lens: the fresh capture a descent asks for, what its result (or its absence) does to the
// session, and the animation timer.
#include "app/lens.h"

#include <chrono>

#include "app/controller.h"
#include "app/report.h"
#include "logging/log.h"

namespace tarvik {
namespace {

std::optional<std::uint64_t> output_area(const std::vector<OutputRecord>& outputs,
                                         const std::string& name) {
  for (const OutputRecord& output : outputs) {
    if (output.name == name) {
      return static_cast<std::uint64_t>(output.width) * static_cast<std::uint64_t>(output.height);
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- Lens ------------------------------------------------------------------------------------

Status Lens::request(LensSnapshot snapshot) {
  const std::string output = snapshot.current_view->output;
  const std::uint64_t serial = routes_.open(CaptureOwner::Lens, output);
  pending_ = LensCaptureRequest{output, serial, std::move(snapshot)};
  Status started = desktop_.screen_capture()->request_capture(output, serial, CaptureUse::Lens);
  if (started) {
    started = desktop_.timers().schedule_timer(TimerKind::CaptureTimeout, serial, kCaptureTimeout);
  }
  return started;
}

std::optional<std::uint64_t> Lens::awaited() const {
  if (!pending_) return std::nullopt;
  return pending_->serial;
}

std::optional<LensCaptureRequest> Lens::answered(std::uint64_t serial) {
  if (!pending_ || pending_->serial != serial) return std::nullopt;
  routes_.close(serial);
  std::optional<LensCaptureRequest> request = std::move(pending_);
  pending_.reset();
  held_.reset();
  return request;
}

void Lens::hold(std::string output, HeldCapture image) {
  held_ = LensCapture{std::move(output), std::move(image)};
}

void Lens::animate(const GridSession* session, const LensSnapshot& snapshot,
                   std::uint64_t epoch) {
  const std::optional<LensView> view = session ? current_view(*session) : std::nullopt;
  if (!view || config_.ui.lens_animation_ms == 0) {
    animation_.reset();
    return;
  }

  Rect start;
  if (snapshot.current_levels > snapshot.previous_levels) {
    // The selected cell as it was shown before the descent.
    start = map_through_view(snapshot.previous_view, view->source);
  } else {
    start = snapshot.previous_view ? snapshot.previous_view->lens : view->source;
  }
  if (start == view->lens) {
    animation_.reset();
    return;
  }

  const std::chrono::nanoseconds duration = std::chrono::milliseconds(config_.ui.lens_animation_ms);
  animation_ = LensAnimation{
      .output = view->output,
      .source = view->source,
      .target = view->lens,
      .start = start,
      .started_at = clock_(),
      .duration = duration,
      .frame_interval =
          lens_frame_interval(duration, output_area(desktop_.overlays().outputs(), view->output)),
  };

  // A running timer picks up the new interval when it re-arms.
  if (timer_running_) return;
  if (auto scheduled = desktop_.timers().schedule_timer(TimerKind::LensAnimationFrame, epoch,
                                                        animation_->frame_interval);
      !scheduled) {
    report_failure("cannot animate refinement: " + scheduled.error());
    animation_.reset();
    return;
  }
  timer_running_ = true;
}

std::optional<AnimationFrame> Lens::animation_frame(const std::optional<LensView>& view) {
  if (!animation_) return std::nullopt;
  auto frame = animation_step(*animation_, view, clock_());
  if (!frame || frame->finished) {
    animation_.reset();
    return std::nullopt;
  }
  return frame;
}

bool Lens::stop_animation() {
  if (!animation_) return false;
  animation_.reset();
  return true;
}

void Lens::frame_drawn(std::uint64_t epoch) {
  if (!animation_) {
    timer_running_ = false;
    return;
  }
  if (auto scheduled = desktop_.timers().schedule_timer(TimerKind::LensAnimationFrame, epoch,
                                                        animation_->frame_interval);
      !scheduled) {
    report_failure("cannot animate refinement: " + scheduled.error());
    animation_.reset();
    timer_running_ = false;
  }
}

void Lens::reset() {
  // Timers already scheduled stay in the loop but carry the old epoch, so nothing is running.
  timer_running_ = false;
  pending_.reset();
  routes_.close_all(CaptureOwner::Lens);
  held_.reset();
  animation_.reset();
}

// ---- Controller ------------------------------------------------------------------------------

void App::Controller::after_grid_key(const LensSnapshot& before) {
  GridSession* session = grid_session();
  if (!session) return;
  LensSnapshot snapshot = before;
  snapshot.current_levels = session->levels.size();
  snapshot.current_view = current_view(*session);
  if (snapshot.current_levels == snapshot.previous_levels) return;

  if (snapshot.current_levels > snapshot.previous_levels && snapshot.current_view &&
      screen_capture() != nullptr) {
    if (auto started = lens_.request(std::move(snapshot)); !started) {
      TARVIK_LOG(Warn, "tarvik::app", "cannot refresh screenshot: {}", started.error());
      lens_captured(*lens_.awaited(), std::unexpected(started.error()));
    }
    return;
  }
  lens_.animate(session, snapshot, timer_epoch_);
}

void App::Controller::lens_captured(std::uint64_t serial,
                                    std::expected<HeldCapture, std::string> result) {
  std::optional<LensCaptureRequest> request = lens_.answered(serial);
  if (!request) return;
  // Older captures still in flight can only be ignored when they arrive; stop them now.
  cancel_captures();

  if (!result) {
    if (GridSession* session = grid_session()) drop_magnification(*session);
    lens_.stop_animation();
    TARVIK_LOG(Warn, "tarvik::app",
               "fresh screenshot unavailable; continuing without magnification");
    redraw_or_cancel();
    return;
  }
  lens_.hold(request->output, std::move(*result));
  lens_.animate(grid_session(), request->snapshot, timer_epoch_);
  redraw_or_cancel();
}

void App::Controller::animation_timer_fired() {
  if (auto drawn = redraw(); !drawn) {
    report_failure("cannot redraw: " + drawn.error());
    cancel();
    return;
  }
  lens_.frame_drawn(timer_epoch_);
}

}  // namespace tarvik
