// The screen image kept ready while idle. A hints request that needs the screen's image waits
// for the compositor to copy a whole frame and for the daemon to read it: most of the request's
// time at 2560x1440. On a screen that has not changed since, that copy would show what an
// earlier one showed. So once a mode ends on the output where the last request needed vision,
// the daemon has the compositor copy that output whenever it shows something new: the first
// copy comes with the frame that hides the labels, later ones with each change. The latest copy,
// made grey as the search needs it, is kept.
//
// The next hints request there takes that image instead of asking for a new one, but only while
// it is known to show the screen: the watch for the next change is in place and has not
// reported, and its probe (one pixel, copied with the first frame drawn after the watch was
// asked for) has come back, so a change drawn before the watch began has been seen too. What
// is drawn between the probe and the request shows in a watch report that arrives first.
//
// A screen that keeps changing (a video) is given up after a few copies. Nothing is watched
// while frame memory is given back when idle, with vision off, or after a mode elsewhere.
#include <utility>

#include "app/controller.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::app";

}  // namespace

void App::Controller::prepare_screen() {
  drop_prepared();
  if (vision_output_.empty() || config_.hints.vision == HintVision::Off ||
      config_.general.release_idle_memory || !display_->screen_capture_available()) {
    return;
  }
  prepared_.emplace();
  prepared_->output = vision_output_;
  watch_screen();
}

void App::Controller::watch_screen() {
  prepared_->watch = ++capture_serial_;
  prepared_->probe = ++capture_serial_;
  if (auto watched = display_->watch_screen(prepared_->output, prepared_->watch,
                                            prepared_->probe);
      !watched) {
    TARVIK_LOG(Debug, kTarget, "cannot watch the screen output={}: {}", prepared_->output,
               watched.error());
    drop_prepared();
  }
}

bool App::Controller::screen_watched(std::uint64_t serial,
                                     std::expected<HeldCapture, std::string>& capture) {
  if (!prepared_ || (serial != prepared_->watch && serial != prepared_->probe)) return false;
  if (serial == prepared_->probe) {
    prepared_->probe = 0;
    if (capture) display_->give_back_capture(std::move(capture->pixels));
    if (prepared_->image) {
      TARVIK_LOG(Debug, kTarget, "screen watch in place output={}", prepared_->output);
    }
    return true;
  }
  // The output shows something new, and the capture shows it.
  if (prepared_->image) display_->give_back_capture(std::move(prepared_->image->pixels));
  prepared_->image.reset();
  if (!capture) {
    TARVIK_LOG(Debug, kTarget, "no screen image kept ready output={}: {}", prepared_->output,
               capture.error());
    drop_prepared();
    return true;
  }
  if (++prepared_->copies > kMaxPreparedCopies) {
    TARVIK_LOG(Debug, kTarget, "no screen image kept ready output={}: it keeps changing",
               prepared_->output);
    display_->give_back_capture(std::move(capture->pixels));
    drop_prepared();
    return true;
  }
  TARVIK_LOG(Debug, kTarget, "screen image kept ready output={} copies={}", prepared_->output,
             prepared_->copies);
  prepared_->image = std::move(*capture);
  // The probe still out belongs to the watch that has just reported.
  display_->end_watch();
  prepared_->watch = 0;
  if (prepared_->copies < kQuickPreparedCopies) {
    watch_screen();
    return true;
  }
  // What changes meanwhile is not lost: the compositor keeps the damage for the next watch.
  prepared_->rewatch = ++rewatch_token_;
  if (auto scheduled =
          display_->schedule_timer(TimerKind::ScreenWatch, prepared_->rewatch, kRewatchDelay);
      !scheduled) {
    TARVIK_LOG(Debug, kTarget, "cannot schedule watching the screen: {}", scheduled.error());
    drop_prepared();
  }
  return true;
}

void App::Controller::rewatch_screen(std::uint64_t token) {
  if (!prepared_ || prepared_->rewatch != token || prepared_->watch != 0) return;
  prepared_->rewatch = 0;
  watch_screen();
}

std::optional<HeldCapture> App::Controller::take_prepared(const std::string& output) {
  std::optional<PreparedScreen> prepared = std::exchange(prepared_, std::nullopt);
  if (!prepared) return std::nullopt;
  display_->end_watch();
  if (prepared->output != output || !prepared->current() ||
      config_.hints.vision == HintVision::Off) {
    if (prepared->image) display_->give_back_capture(std::move(prepared->image->pixels));
    return std::nullopt;
  }
  return std::move(prepared->image);
}

void App::Controller::drop_prepared() {
  if (!prepared_) return;
  display_->end_watch();
  if (prepared_->image) display_->give_back_capture(std::move(prepared_->image->pixels));
  prepared_.reset();
}

}  // namespace tarvik
