// The screen image kept ready while idle: the watch on one output, its probes, the latest copy
// of what the output shows and whether that copy still shows it. A hints request there takes
// the copy instead of waiting for a capture of its own (see prepared_screen.cpp for when).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "app/capture_routes.h"
#include "core/capture.h"
#include "desktop/desktop.h"

namespace tarvik {

// How many changes of the screen after one mode the image kept ready follows (a copy each)
// before it is given up until the next mode. The first few are copied as they come (the frame
// that hides the labels, a click's first effects); after them the watch for the next change
// starts only kRewatchDelay later, so an animation (a button's transition after a click, 200 to
// 300 ms) settles in a few copies, and a video is given up after about two seconds.
inline constexpr int kMaxPreparedCopies = 16;
inline constexpr int kQuickPreparedCopies = 3;
inline constexpr std::chrono::milliseconds kRewatchDelay{100};

// What a hints request waiting for the next frame gets: the image, or why there is none, and
// whether it is the one kept ready (false: the copy of a change drawn in that frame). `serial`
// is the probe the request waited for.
struct KeptImage {
  std::uint64_t serial = 0;
  std::expected<HeldCapture, std::string> image;
  bool kept = false;
};

class PreparedScreen {
 public:
  PreparedScreen(Desktop& desktop, CaptureRoutes& routes) : desktop_(desktop), routes_(routes) {}

  // Starts watching `output` afresh; what was kept before is given up.
  void watch(const std::string& output);
  // Gives up the image and the watch.
  void drop();
  // The image shows the screen as it is: the watch after its copy is in place and has not
  // reported.
  bool current() const;
  // Has a request on `output` wait for the next frame, with a new probe behind the watch and
  // the capture timeout on it: the probe's serial, routed to the request (CaptureOwner::Vision),
  // or nothing (and the image given up) when the image is not known to show the screen or the
  // wait cannot begin.
  std::optional<std::uint64_t> confirm(const std::string& output,
                                       std::chrono::nanoseconds timeout);
  // Whether a request waits for the probe with `serial`.
  bool confirming(std::uint64_t serial) const;
  // The request waiting for the next frame no longer does (it ended, or its wait timed out):
  // the probe still out is the watch's again.
  void stop_confirming();
  // The probe a request waited for, delivered: the image kept ready, or why there is none; and
  // the image is given up. Nothing, and `capture` left alone, when the wait is over (the image
  // was given up meanwhile).
  std::optional<KeptImage> confirmed(std::uint64_t serial,
                                     std::expected<HeldCapture, std::string>& capture);
  // What the watch or one of its probes delivered. A report while a request waits is the copy
  // of a change drawn in the frame it waited for: what the request gets, and the image is
  // given up.
  std::optional<KeptImage> captured(std::uint64_t serial,
                                    std::expected<HeldCapture, std::string> capture);
  // The ScreenWatch timer with `token`: the next watch begins.
  void rewatch(std::uint64_t token);

 private:
  // The watch is asked for and its probe is out: a change drawn before the watch began may
  // still be on its way.
  struct Settling {
    std::uint64_t watch = 0;
    std::uint64_t probe = 0;
  };
  // The probe came back and the watch has not reported: the output shows what the image shows.
  struct InPlace {
    std::uint64_t watch = 0;
  };
  // A request waits for the frame after it came: `probe` tells it was drawn without a change,
  // a report of `watch` that it showed one.
  struct Confirming {
    std::uint64_t watch = 0;
    std::uint64_t probe = 0;
  };
  // Between watches, after the first few copies: the next begins with the ScreenWatch timer
  // carrying `token`.
  struct Resting {
    std::uint64_t token = 0;
  };
  using Phase = std::variant<Settling, InPlace, Confirming, Resting>;

  struct Watched {
    std::string output;
    std::optional<HeldCapture> image;  // none until the first change is copied
    int copies = 0;                    // changes seen since the mode ended
    Phase phase;
  };

  void start_watch();
  void changed(std::expected<HeldCapture, std::string> capture);
  void give_back(HeldCapture& capture);

  Desktop& desktop_;
  CaptureRoutes& routes_;
  std::optional<Watched> watched_;
  // Never reset: a ScreenWatch timer of an earlier image finds no match.
  std::uint64_t rewatch_token_ = 0;
};

}  // namespace tarvik
