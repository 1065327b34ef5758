// A hints request's state between the request and its labels: the query to the hint source,
// vision's wait for the screen's image beside it, and afterwards the check of labels shown
// from remembered controls against the source's final result.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/capture.h"
#include "desktop/events.h"
#include "desktop/hint_source.h"
#include "ipc/command_handler.h"

namespace tarvik {

// The failure a hints request gets when something ends its query first.
inline constexpr std::string_view kHintsCancelled = "hints cancelled before the labels were shown";

// Vision's wait for the output's image, asked for beside the source's query so that neither
// waits for the other. `kept`: the image is the one kept ready while idle (prepared_screen.h),
// confirmed by the next frame, not a new capture.
namespace vision_wait {
// Nothing asked for: the source has not said that some window gives no controls.
struct Idle {};
// The image is asked for with `serial`; the source's result has not come either.
struct Capturing {
  std::uint64_t serial = 0;
  std::chrono::steady_clock::time_point started;
  bool kept = false;
};
// The image (or why there is none) came first and waits for the source's result.
struct Captured {
  std::expected<HeldCapture, std::string> image;
  std::chrono::steady_clock::duration took{};
  bool kept = false;
};
// The source's result came first and waits for the image asked for with `serial`.
struct Looking {
  std::uint64_t serial = 0;
  std::chrono::steady_clock::time_point started;
  bool kept = false;
  HintResult found;
};
}  // namespace vision_wait

using VisionWait = std::variant<vision_wait::Idle, vision_wait::Capturing, vision_wait::Captured,
                                vision_wait::Looking>;

// The serial a wait still expects its image with, if any.
std::optional<std::uint64_t> awaited_serial(const VisionWait& wait);
// Whether a wait expects the image kept ready, confirmed by the next frame's probe.
bool awaits_kept_image(const VisionWait& wait);

// The source's result and the image together: what vision searches.
struct VisionReady {
  HintResult found;
  std::expected<HeldCapture, std::string> image;
  std::chrono::steady_clock::duration took{};  // from asking for the image to its coming
  bool kept = false;
};

// The image (or why there is none) asked for with `serial` came at `now`: kept in the wait
// until the source's result comes, or ready to search with it. Nothing, and the wait as it was,
// when it expects no image with that serial. `kept`, when given, says anew whether the image is
// the one kept ready.
std::optional<VisionReady> image_came(VisionWait& wait, std::uint64_t serial,
                                      std::expected<HeldCapture, std::string> image,
                                      std::optional<bool> kept,
                                      std::chrono::steady_clock::time_point now);
// The source's result came while the image is asked for (the wait is not Idle): ready to search
// with an image that came first, or else the wait goes on with the result (the newest, when a
// final result follows a provisional one).
std::optional<VisionReady> result_came(VisionWait& wait, HintResult result);

// A hint query that is still running, and the request waiting for its labels.
struct HintQueryState {
  std::uint64_t token = 0;
  HintOptions options;
  std::string output;
  CommandAnswer answer;
  VisionWait vision = vision_wait::Idle{};
  // When the request came and when the source answered, for the log's account of the wait.
  std::chrono::steady_clock::time_point asked = {};
  std::chrono::steady_clock::duration source_took = {};
};

// Labels shown from remembered controls, waiting for the final result to agree. Keys that could
// act on a label wait too: a control may have moved without a word (scrolling).
struct HintCheckState {
  std::uint64_t token = 0;
  HintOptions options;
  std::string output;
  std::vector<HintTarget> targets;  // the source's, to compare with its final result
  std::vector<KeyEvent> held;
  std::vector<HintTarget> seen;     // found in the screen image, kept when labelling again
};

// Everything between a hints request and the last word on its labels. At most one of query
// and check runs: the check begins when the query's answer has been shown.
struct HintRequests {
  std::optional<HintQueryState> query;
  std::optional<HintCheckState> check;
  // Never reset: a reply carrying an older token belongs to a query that has ended.
  std::uint64_t token = 0;
  // The output whose last hints request needed the screen's image: the next one there asks for
  // it at once, beside the applications' controls.
  std::string vision_output;
};

}  // namespace tarvik
