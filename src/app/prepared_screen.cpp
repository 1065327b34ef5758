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
#include "app/prepared_screen.h"

#include <utility>

#include "app/controller.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::app";

}  // namespace

void PreparedScreen::watch(const std::string& output) {
  drop();
  watched_ = Watched{output, std::nullopt, 0, Settling{}};
  start_watch();
}

void PreparedScreen::start_watch() {
  const std::uint64_t watch = routes_.open(CaptureOwner::Watch, watched_->output);
  const std::uint64_t probe = routes_.open(CaptureOwner::Watch, watched_->output);
  watched_->phase = Settling{watch, probe};
  if (auto started = desktop_.screen_capture()->watch_screen(watched_->output, watch, probe);
      !started) {
    TARVIK_LOG(Debug, kTarget, "cannot watch the screen output={}: {}", watched_->output,
               started.error());
    drop();
  }
}

void PreparedScreen::drop() {
  if (!watched_) return;
  desktop_.screen_capture()->end_watch();
  if (watched_->image) give_back(*watched_->image);
  watched_.reset();
  routes_.close_all(CaptureOwner::Watch);
}

bool PreparedScreen::current() const {
  return watched_ && watched_->image && std::holds_alternative<InPlace>(watched_->phase);
}

std::optional<std::uint64_t> PreparedScreen::confirm(const std::string& output,
                                                     std::chrono::nanoseconds timeout) {
  if (!current() || watched_->output != output) {
    drop();
    return std::nullopt;
  }
  // A change may be made and not yet drawn (a window moved a moment before the request): the
  // labels would come with the frame that shows it. So the request waits for the next frame,
  // with a new probe behind the watch. Nothing drawn: the kept image stands. A change drawn: the
  // watch reports first, and its copy of the change is the image.
  const std::uint64_t watch = std::get<InPlace>(watched_->phase).watch;
  const std::uint64_t probe = routes_.open(CaptureOwner::Vision, output);
  if (auto probed = desktop_.screen_capture()->probe_screen(output, probe); !probed) {
    TARVIK_LOG(Debug, kTarget, "cannot probe the screen output={}: {}", output, probed.error());
    routes_.close(probe);
    drop();
    return std::nullopt;
  }
  watched_->phase = Confirming{watch, probe};
  if (auto timed = desktop_.timers().schedule_timer(TimerKind::CaptureTimeout, probe, timeout);
      !timed) {
    TARVIK_LOG(Debug, kTarget, "cannot wait for the screen image: {}", timed.error());
    routes_.close(probe);
    drop();
    return std::nullopt;
  }
  return probe;
}

bool PreparedScreen::confirming(std::uint64_t serial) const {
  if (!watched_) return false;
  const auto* confirming = std::get_if<Confirming>(&watched_->phase);
  return confirming != nullptr && confirming->probe == serial;
}

void PreparedScreen::stop_confirming() {
  if (!watched_) return;
  if (const auto* confirming = std::get_if<Confirming>(&watched_->phase)) {
    routes_.hand_over(confirming->probe, CaptureOwner::Watch);
    watched_->phase = Settling{confirming->watch, confirming->probe};
  }
}

std::optional<KeptImage> PreparedScreen::confirmed(
    std::uint64_t serial, std::expected<HeldCapture, std::string>& capture) {
  if (!confirming(serial)) return std::nullopt;
  // The frame came and showed nothing new: the kept image is the screen.
  KeptImage handed{serial, std::move(capture), true};
  if (handed.image) {
    give_back(*handed.image);
    handed.image = std::move(*watched_->image);
    watched_->image.reset();
  }
  drop();
  return handed;
}

std::optional<KeptImage> PreparedScreen::captured(
    std::uint64_t serial, std::expected<HeldCapture, std::string> capture) {
  if (!watched_) return std::nullopt;
  if (const auto* confirming = std::get_if<Confirming>(&watched_->phase)) {
    if (serial != confirming->watch) return std::nullopt;
    // The change's own copy: not the image kept ready.
    KeptImage handed{confirming->probe, std::move(capture), false};
    drop();
    return handed;
  }
  if (const auto* settling = std::get_if<Settling>(&watched_->phase)) {
    if (serial == settling->probe) {
      watched_->phase = InPlace{settling->watch};
      if (capture) give_back(*capture);
      if (watched_->image) {
        TARVIK_LOG(Debug, kTarget, "screen watch in place output={}", watched_->output);
      }
    } else if (serial == settling->watch) {
      // The probe still out belongs to the watch that has just reported.
      routes_.close(settling->probe);
      changed(std::move(capture));
    }
    return std::nullopt;
  }
  if (const auto* in_place = std::get_if<InPlace>(&watched_->phase);
      in_place != nullptr && serial == in_place->watch) {
    changed(std::move(capture));
  }
  return std::nullopt;
}

void PreparedScreen::changed(std::expected<HeldCapture, std::string> capture) {
  // The output shows something new, and the capture shows it.
  Watched& watched = *watched_;
  if (watched.image) give_back(*watched.image);
  watched.image.reset();
  if (!capture) {
    TARVIK_LOG(Debug, kTarget, "no screen image kept ready output={}: {}", watched.output,
               capture.error());
    drop();
    return;
  }
  if (++watched.copies > kMaxPreparedCopies) {
    TARVIK_LOG(Debug, kTarget, "no screen image kept ready output={}: it keeps changing",
               watched.output);
    give_back(*capture);
    drop();
    return;
  }
  TARVIK_LOG(Debug, kTarget, "screen image kept ready output={} copies={}", watched.output,
             watched.copies);
  watched.image = std::move(*capture);
  desktop_.screen_capture()->end_watch();
  if (watched.copies < kQuickPreparedCopies) {
    start_watch();
    return;
  }
  // What changes meanwhile is not lost: the compositor keeps the damage for the next watch.
  const std::uint64_t token = ++rewatch_token_;
  watched.phase = Resting{token};
  if (auto scheduled =
          desktop_.timers().schedule_timer(TimerKind::ScreenWatch, token, kRewatchDelay);
      !scheduled) {
    TARVIK_LOG(Debug, kTarget, "cannot schedule watching the screen: {}", scheduled.error());
    drop();
  }
}

void PreparedScreen::rewatch(std::uint64_t token) {
  if (!watched_) return;
  const auto* resting = std::get_if<Resting>(&watched_->phase);
  if (resting == nullptr || resting->token != token) return;
  start_watch();
}

void PreparedScreen::give_back(HeldCapture& capture) {
  desktop_.screen_capture()->give_back_capture(std::move(capture.pixels));
}

// ---- Controller ------------------------------------------------------------------------------

void App::Controller::prepare_screen() {
  prepared_.drop();
  if (hints_.vision_output.empty() || config_.hints.vision == HintVision::Off ||
      config_.general.release_idle_memory || screen_capture() == nullptr) {
    return;
  }
  prepared_.watch(hints_.vision_output);
}

bool App::Controller::confirm_prepared(const std::string& output) {
  if (config_.hints.vision == HintVision::Off) {
    prepared_.drop();
    return false;
  }
  const std::optional<std::uint64_t> probe = prepared_.confirm(output, kCaptureTimeout);
  if (!probe) return false;
  hints_.query->vision = vision_wait::Capturing{*probe, now(), true};
  return true;
}

}  // namespace tarvik
