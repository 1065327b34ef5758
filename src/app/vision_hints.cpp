// Hints from the screen image: where the applications gave no controls, the output is captured
// (as the lens captures it, at the output's pixel density) and searched, and what is found joins
// the source's controls as ordinary targets. A capture that fails or does not come in time
// leaves the source's result as it was: its controls, or the grid.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "app/hint_request.h"

#include "app/controller.h"
#include "app/report.h"
#include "logging/log.h"
#include "vision/detect.h"
#include "vision/regions.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::app";

// The role vision's targets carry, for the log and the tests: no tree named them.
constexpr const char* kVisionRole = "vision";

// The pointer's sprite at scale 1, in logical pixels: Sway's default cursor size (24), which
// most cursor themes draw in less.
constexpr double kPointerSize = 24.0;

const OutputRecord* output_record(const std::vector<OutputRecord>& outputs,
                                  const std::string& name) {
  const auto found = std::find_if(outputs.begin(), outputs.end(),
                                  [&](const OutputRecord& o) { return o.name == name; });
  return found == outputs.end() ? nullptr : &*found;
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void App::Controller::start_vision_capture() {
  if (config_.hints.vision == HintVision::Off || !hints_.query || screen_capture() == nullptr) {
    return;
  }
  HintQueryState& query = *hints_.query;
  const std::uint64_t serial = captures_.open(CaptureOwner::Vision, query.output);
  query.vision = vision_wait::Capturing{serial, now(), false};
  Status started = screen_capture()->request_capture(query.output, serial, CaptureUse::Search);
  if (started) {
    started = desktop_->timers().schedule_timer(TimerKind::CaptureTimeout, serial, kCaptureTimeout);
  }
  if (!started) {
    captures_.close(serial);
    cancel_captures();
    query.vision = vision_wait::Captured{std::unexpected(started.error()), {}, false};
  }
}

void App::Controller::windows_without_controls(std::uint64_t token) {
  // The image is taken while the source still asks the other windows, not only after: the
  // capture waits for the compositor's next frame, and that wait then overlaps the query's. It
  // leaves the parked overlay alone, so nothing on screen changes under the coming labels.
  if (!hints_.query || hints_.query->token != token ||
      !std::holds_alternative<vision_wait::Idle>(hints_.query->vision)) {
    return;
  }
  start_vision_capture();
}

bool App::Controller::look_at_screen(HintResult& result) {
  if (!hints_.query || config_.hints.vision == HintVision::Off) return false;
  HintQueryState& query = *hints_.query;
  // Windows keep their kind (with controls or without) from one request to the next, so the
  // next request on this output asks for the image as soon as it comes, or not at all.
  if (result.bare.empty()) {
    if (hints_.vision_output == query.output) hints_.vision_output.clear();
  } else {
    hints_.vision_output = query.output;
  }
  if (result.bare.empty()) {
    // Every window gave its controls after all: an image taken meanwhile is not needed.
    if (!std::holds_alternative<vision_wait::Idle>(query.vision)) {
      cancel_captures();
      abandon_vision_wait(query.vision);
      query.vision = vision_wait::Idle{};
    }
    return false;
  }
  query.source_took = now() - query.asked;
  if (std::holds_alternative<vision_wait::Idle>(query.vision)) start_vision_capture();
  if (std::holds_alternative<vision_wait::Idle>(query.vision)) {
    TARVIK_LOG(Info, kTarget, "vision: the compositor offers no screen capture; {} windows without "
               "controls stay unlabelled", result.bare.size());
    return false;
  }
  if (auto ready = result_came(query.vision, std::move(result))) finish_vision(std::move(*ready));
  return true;
}

void App::Controller::vision_delivered(std::uint64_t serial,
                                       std::expected<HeldCapture, std::string> capture) {
  // The probe a request waited for on the image kept ready brings that image.
  if (auto kept = prepared_.confirmed(serial, capture)) {
    vision_captured(serial, std::move(kept->image), kept->kept);
    return;
  }
  vision_captured(serial, std::move(capture));
}

void App::Controller::capture_instead_of_kept() {
  HintQueryState& query = *hints_.query;
  if (const auto serial = awaited_serial(query.vision)) captures_.close(*serial);
  std::optional<HintResult> found;
  if (auto* looking = std::get_if<vision_wait::Looking>(&query.vision)) {
    found = std::move(looking->found);
  }
  TARVIK_LOG(Debug, kTarget, "the image kept ready was given up while a request waited for it; "
             "capturing the screen instead output={}", query.output);
  query.vision = vision_wait::Idle{};
  start_vision_capture();
  if (std::holds_alternative<vision_wait::Idle>(query.vision)) {
    query.vision = vision_wait::Captured{
        std::unexpected(std::string("the image kept ready was given up")), {}, false};
  }
  if (!found) return;
  if (auto ready = result_came(query.vision, std::move(*found))) finish_vision(std::move(*ready));
}

void App::Controller::vision_timed_out(std::uint64_t serial) {
  if (!hints_.query || awaited_serial(hints_.query->vision) != serial) {
    captures_.close(serial);
    return;
  }
  abandon_vision_wait(hints_.query->vision);
  vision_captured(serial, std::unexpected(std::string("screen capture timed out")));
}

void App::Controller::abandon_vision_wait(const VisionWait& wait) {
  const std::optional<std::uint64_t> serial = awaited_serial(wait);
  if (!serial) return;
  // A probe confirming the image kept ready is the watch's again; anything else is forgotten.
  if (prepared_.confirming(*serial)) {
    prepared_.stop_confirming();
  } else {
    captures_.close(*serial);
  }
}

void App::Controller::vision_captured(std::uint64_t serial,
                                      std::expected<HeldCapture, std::string> capture,
                                      std::optional<bool> kept) {
  if (!hints_.query) return;
  if (auto ready = image_came(hints_.query->vision, serial, std::move(capture), kept, now())) {
    finish_vision(std::move(*ready));
  }
}

void App::Controller::finish_vision(VisionReady ready) {
  HintQueryState query = std::move(*hints_.query);
  hints_.query.reset();
  HintResult result = std::move(ready.found);
  std::expected<HeldCapture, std::string>& capture = ready.image;
  const bool kept = ready.kept;
  const double capture_ms = milliseconds(ready.took);
  const std::size_t from_source = result.targets.size();

  if (!capture) {
    TARVIK_LOG(Info, kTarget, "vision: no screen image after {:.0f} ms; {} windows without "
               "controls stay unlabelled reason={}", capture_ms, result.bare.size(),
               quoted_name(capture.error()));
  } else if (capture->width == 0 || capture->height == 0 ||
             (capture->bytes_per_pixel != 1 && capture->bytes_per_pixel != 4) ||
             capture->pixels.size() <
                 std::size_t{capture->width} * capture->height * capture->bytes_per_pixel) {
    TARVIK_LOG(Warn, kTarget, "vision: the screen image is incomplete ({}x{}, {} bytes)",
               capture->width, capture->height, capture->pixels.size());
  } else {
    // Device pixels per logical pixel, from the capture itself: the output's scale as the
    // compositor rendered it.
    const double scale = capture->logical_width > 0
                             ? static_cast<double>(capture->width) / capture->logical_width
                             : 1.0;
    std::vector<vision::PixelRect> regions;
    for (const Rect& r : result.bare) {
      regions.push_back({static_cast<int>(std::lround(r.x * scale)),
                         static_cast<int>(std::lround(r.y * scale)),
                         static_cast<int>(std::lround(r.width * scale)),
                         static_cast<int>(std::lround(r.height * scale))});
    }
    const auto started = std::chrono::steady_clock::now();
    const int width = static_cast<int>(capture->width);
    const int height = static_cast<int>(capture->height);
    vision::Detection found =
        capture->bytes_per_pixel == 1
            ? vision::detect_controls(
                  vision::GreyView{capture->pixels.data(), width, height, capture->width},
                  regions, {.scale = scale})
            : vision::detect_controls(
                  vision::ImageView{capture->pixels.data(), width, height,
                                    std::size_t{capture->width} * 4},
                  regions, {.scale = scale});
    const double detect_ms = milliseconds(std::chrono::steady_clock::now() - started);
    std::size_t pointer = 0;
    const OutputRecord* record = output_record(desktop_->overlays().outputs(), query.output);
    if (const auto at = desktop_->pointer().pointer_position(); at && record != nullptr) {
      pointer = vision::drop_pointer(
          found.controls, static_cast<int>(std::lround((at->first - record->x) * scale)),
          static_cast<int>(std::lround((at->second - record->y) * scale)),
          static_cast<int>(std::lround(kPointerSize * scale)));
    }
    std::size_t duplicates = 0;
    for (const vision::PixelRect& p : found.controls) {
      const auto logical = [scale](int v) {
        return static_cast<std::uint32_t>(std::max(0L, std::lround(v / scale)));
      };
      const std::uint32_t x = logical(p.x);
      const std::uint32_t y = logical(p.y);
      const Rect rect{x, y, std::max(1U, logical(p.x + p.width) - x),
                      std::max(1U, logical(p.y + p.height) - y)};
      // A window above a bare one (a floating window with a tree, say) shows in its image: what
      // lies on a control already labelled, or on one found in another region, is that control.
      const std::uint32_t cx = rect.x + rect.width / 2;
      const std::uint32_t cy = rect.y + rect.height / 2;
      const bool known = std::any_of(result.targets.begin(), result.targets.end(),
                                     [&](const HintTarget& t) {
                                       return cx >= t.rect.x && cx < t.rect.x + t.rect.width &&
                                              cy >= t.rect.y && cy < t.rect.y + t.rect.height;
                                     });
      if (known) {
        ++duplicates;
        continue;
      }
      TARVIK_LOG(Debug, kTarget, "vision control at={},{} {}x{}", rect.x, rect.y, rect.width,
                 rect.height);
      result.targets.push_back(HintTarget{rect, kVisionRole, {}});
    }
    TARVIK_LOG(Info, kTarget,
               "vision found {} controls in {} windows in {:.1f} ms (screen capture {:.0f} ms, "
               "{}x{}){}{}{}{}{}",
               found.controls.size() - duplicates, regions.size(), detect_ms, capture_ms,
               capture->width, capture->height,
               kept ? "; the image kept ready while idle" : "",
               duplicates > 0 ? fmt::format("; {} already labelled", duplicates) : "",
               pointer > 0 ? "; the pointer left out" : "",
               found.truncated ? "; more were left out" : "",
               found.textured > 0 ? fmt::format("; {} windows left out as texture", found.textured)
                                  : "");
  }
  if (capture && screen_capture() != nullptr) {
    screen_capture()->give_back_capture(std::move(capture->pixels));
  }
  const auto shown = std::chrono::steady_clock::now();
  const double waited_ms = milliseconds(now() - query.asked);
  const double source_ms = milliseconds(query.source_took);
  answer_hints(std::move(query), std::move(result), from_source);
  // Where a request's time went: the source's answer, the image, the search, the labels.
  TARVIK_LOG(Debug, kTarget,
             "vision timing source_ms={:.1f} capture_ms={:.1f} until_search_ms={:.1f} "
             "show_ms={:.1f}",
             source_ms, capture_ms, waited_ms,
             milliseconds(std::chrono::steady_clock::now() - shown));
}

}  // namespace tarvik
