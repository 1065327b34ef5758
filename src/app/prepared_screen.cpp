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
// asked for) has come back, so a change drawn before the watch began has been seen too. A
// report already sent when the request comes is read first. And since a change may be made
// but not drawn yet when the request comes (a window moved by a script just before), the request
// still waits for the next frame: a new probe behind the watch. On a still desktop that frame
// comes at once (50 microseconds on headless Sway); a change drawn in it comes as the watch's
// copy, which is then the image.
//
// A screen that keeps changing (a video) is given up after a few copies. Nothing is watched
// while frame memory is given back when idle, with vision off, or where the last request needed
// no image.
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
      config_.general.release_idle_memory || screen_capture() == nullptr) {
    return;
  }
  prepared_.emplace();
  prepared_->output = vision_output_;
  watch_screen();
}

void App::Controller::watch_screen() {
  prepared_->watch = ++capture_serial_;
  prepared_->probe = ++capture_serial_;
  if (auto watched = screen_capture()->watch_screen(prepared_->output, prepared_->watch,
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
  if (hint_query_ && hint_query_->prepared && !hint_query_->image &&
      hint_query_->capture_serial == prepared_->probe) {
    // A request waits for the next frame (confirm_prepared).
    const std::uint64_t waiting = prepared_->probe;
    std::expected<HeldCapture, std::string> image = std::move(capture);
    if (serial == waiting && image) {
      give_back_capture(std::move(image->pixels));
      image = std::move(*prepared_->image);
    } else if (serial != waiting) {
      // The change's own copy: not the image kept ready.
      hint_query_->prepared = false;
    }
    drop_prepared();
    vision_captured(waiting, std::move(image));
    return true;
  }
  if (serial == prepared_->probe) {
    prepared_->probe = 0;
    if (capture) give_back_capture(std::move(capture->pixels));
    if (prepared_->image) {
      TARVIK_LOG(Debug, kTarget, "screen watch in place output={}", prepared_->output);
    }
    return true;
  }
  // The output shows something new, and the capture shows it.
  if (prepared_->image) give_back_capture(std::move(prepared_->image->pixels));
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
    give_back_capture(std::move(capture->pixels));
    drop_prepared();
    return true;
  }
  TARVIK_LOG(Debug, kTarget, "screen image kept ready output={} copies={}", prepared_->output,
             prepared_->copies);
  prepared_->image = std::move(*capture);
  // The probe still out belongs to the watch that has just reported.
  end_watch();
  prepared_->watch = 0;
  if (prepared_->copies < kQuickPreparedCopies) {
    watch_screen();
    return true;
  }
  // What changes meanwhile is not lost: the compositor keeps the damage for the next watch.
  prepared_->rewatch = ++rewatch_token_;
  if (auto scheduled =
          desktop_->timers().schedule_timer(TimerKind::ScreenWatch, prepared_->rewatch, kRewatchDelay);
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

bool App::Controller::confirm_prepared(const std::string& output) {
  if (!prepared_ || prepared_->output != output || !prepared_->current() ||
      config_.hints.vision == HintVision::Off) {
    drop_prepared();
    return false;
  }
  // A change may be made and not yet drawn (a window moved a moment before the request): the
  // labels would come with the frame that shows it. So the request waits for the next frame,
  // with a new probe behind the watch. Nothing drawn: the kept image stands. A change drawn: the
  // watch reports first, and its copy of the change is the image.
  prepared_->probe = ++capture_serial_;
  if (auto probed = screen_capture()->probe_screen(output, prepared_->probe); !probed) {
    TARVIK_LOG(Debug, kTarget, "cannot probe the screen output={}: {}", output, probed.error());
    drop_prepared();
    return false;
  }
  hint_query_->capture_serial = prepared_->probe;
  hint_query_->capture_started = now();
  hint_query_->prepared = true;
  if (auto timed = desktop_->timers().schedule_timer(TimerKind::CaptureTimeout, prepared_->probe,
                                            kCaptureTimeout);
      !timed) {
    TARVIK_LOG(Debug, kTarget, "cannot wait for the screen image: {}", timed.error());
    hint_query_->capture_serial.reset();
    hint_query_->prepared = false;
    drop_prepared();
    return false;
  }
  return true;
}

void App::Controller::drop_prepared() {
  if (!prepared_) return;
  end_watch();
  if (prepared_->image) give_back_capture(std::move(prepared_->image->pixels));
  prepared_.reset();
}

}  // namespace tarvik
