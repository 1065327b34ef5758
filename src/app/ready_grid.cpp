// Root grids drawn ahead. Drawing a grid frame is most of what opening one costs (milliseconds
// at 3840x2160), and while no mode is active the daemon has nothing else to do: a moment after a
// mode ends, or after an overlay changes, it draws the root grid a plain `tarvik grid` would
// open on each output into that output's next frame target and keeps the targets. A grid
// request whose first frames come out exactly the same then only hands them to the display.
// Anything else (other options, a reload, a changed output) draws as usual.
//
// Hint labels are drawn ahead in part too: where labels were shown last, the memory kept ready
// is a cleared frame instead of the root grid, and the next labels there are drawn only where
// they lie instead of over a whole output's worth of memory. (Clearing while a request waits for
// the compositor's copy of the screen was tried: it slowed the compositor's copy by more than
// it saved.)
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ready_grid.h"

#include "app/controller.h"
#include "logging/log.h"
#include "render/canvas.h"
#include "render/damage.h"
#include "render/frame.h"

namespace tarvik {

namespace {
constexpr const char* kTarget = "tarvik::app";
}  // namespace

void App::Controller::schedule_ready_grids() {
  ahead_.grids.clear();
  ahead_.attempts = 0;
  // Held targets are frame memory kept while idle; without that memory there is nothing to keep
  // them in.
  if (config_.general.release_idle_memory) return;
  retry_ready_grids();
}

void App::Controller::retry_ready_grids() {
  if (ahead_.attempts++ >= kReadyGridAttempts) {
    TARVIK_LOG(Debug, kTarget, "not drawing ahead: the compositor still holds frames");
    return;
  }
  if (auto scheduled = desktop_->timers().schedule_timer(TimerKind::ReadyGrids, ++ahead_.token,
                                                kReadyGridDelay);
      !scheduled) {
    // Grids then open as they always did, drawing their first frame.
    TARVIK_LOG(Debug, kTarget, "cannot schedule drawing ahead: {}", scheduled.error());
  }
}

void App::Controller::draw_ready_grids() {
  // Frames the last mode showed and the compositor has not released yet sit in the memory kept
  // ready; drawing now would grow it, and it would stay grown while idle. Soon, they are free.
  if (desktop_->overlays().frames_held()) {
    retry_ready_grids();
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  ahead_.grids.clear();
  // The region sets a plain grid request can cover: one per output with a focused scope, all of
  // them at once otherwise. Each output gets at most one frame either way.
  const GridOptions options{};
  std::vector<std::vector<GridRegion>> region_sets;
  if (config_.general.scope == OutputScope::All) {
    if (auto regions = grid_regions(options, focused_output_); regions) {
      region_sets.push_back(std::move(*regions));
    }
  } else {
    for (const OutputRecord& output : desktop_->overlays().outputs()) {
      if (auto regions = grid_regions(options, output.name); regions) {
        region_sets.push_back(std::move(*regions));
      }
    }
  }

  // Where labels were shown last, a cleared frame is kept ready instead.
  std::erase_if(region_sets, [&](const std::vector<GridRegion>& regions) {
    return std::ranges::any_of(
        regions, [&](const GridRegion& r) { return r.output == ahead_.labels_output; });
  });
  std::size_t frames = 0;
  for (const auto& regions : region_sets) {
    auto session =
        start_grid_session(regions, config_, options, screen_capture() != nullptr);
    if (!session) continue;  // the request will fail the same way and say so
    ReadyGrid ready{.config_generation = config_generation_,
                    .outputs = desktop_->overlays().outputs(),
                    .overlays = desktop_->overlays().overlay_states(),
                    .session = std::move(*session),
                    .frames = {},
                    .scenes = {}};
    const FrameInput input{.config = config_,
                           .outputs = ready.outputs,
                           .overlays = ready.overlays,
                           .session = &ready.session};
    const FramePlan plan = plan_frames(input);
    bool drawn = !plan.frames.empty();
    for (const PlannedFrame& frame : plan.frames) {
      auto target = take_frame_target(frame.output->name, frame.width, frame.height);
      if (!target) {
        TARVIK_LOG(Debug, kTarget, "cannot draw ahead output={}: {}", frame.output->name,
                   target.error());
        drawn = false;
        break;
      }
      auto canvas = Canvas::wrap(target->pixels, frame.width, frame.height,
                                 Canvas::Start::Undefined);
      if (!canvas) {
        drawn = false;
        break;
      }
      Scene scene = record_frame(text_, input, plan, frame);
      draw_scene(scene, *canvas);
      ready.frames.push_back(std::move(*target));
      ready.scenes.push_back(scene.release_items());
    }
    if (!drawn) continue;
    frames += ready.frames.size();
    ahead_.grids.push_back(std::move(ready));
  }
  TARVIK_LOG(Debug, kTarget, "root grids drawn ahead frames={} us={}", frames,
             std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count());
  if (!ahead_.labels_output.empty()) clear_ahead(ahead_.labels_output);
}

namespace {

// Grid frames that show nothing but the session (not the drop pick's panel, not labels on
// controls).
bool plain_grid(const FrameInput& input) {
  return input.session != nullptr && !input.animation && input.capture == nullptr &&
         !input.capture_pending && !input.pointer_target && !input.mouse &&
         !input.session->dropping && !showing_hints(*input.session);
}

}  // namespace

bool App::Controller::same_grid_frames(const FrameInput& input, std::uint64_t config_generation,
                                       std::span<const OutputRecord> outputs,
                                       std::span<const Overlay> overlays,
                                       const GridSession& session) const {
  return plain_grid(input) && config_generation == config_generation_ &&
         std::ranges::equal(outputs, desktop_->overlays().outputs()) &&
         std::ranges::equal(overlays, desktop_->overlays().overlay_states()) &&
         same_grid_picture(session, *input.session);
}

bool App::Controller::holds_same_grid(const FrameInput& input, const FrameTarget& target) {
  if (target.holds == 0) return false;
  for (auto picture = ahead_.pictures.begin(); picture != ahead_.pictures.end(); ++picture) {
    if (std::ranges::find(picture->tags, target.holds) == picture->tags.end()) continue;
    if (!same_grid_frames(input, picture->config_generation, picture->outputs,
                          picture->overlays, picture->session) ||
        !frame_history_.again(target.output, target.holds, target.width, target.height,
                              config_generation_)) {
      return false;
    }
    // Shown again: kept as long as a new picture would be.
    std::rotate(picture, std::next(picture), ahead_.pictures.end());
    return true;
  }
  return false;
}

void App::Controller::note_grid_picture(const FrameInput& input, std::vector<std::uint64_t> tags) {
  if (tags.empty() || !plain_grid(input)) return;
  ahead_.pictures.push_back(GridPicture{config_generation_, desktop_->overlays().outputs(),
                                       desktop_->overlays().overlay_states(), *input.session, std::move(tags)});
  if (ahead_.pictures.size() > FrameHistory::kept_frames) {
    ahead_.pictures.erase(ahead_.pictures.begin());
  }
}

bool App::Controller::show_ready_grid(const FrameInput& input, const FramePlan& plan) {
  if (ahead_.grids.empty()) return false;
  auto fits = [&](const ReadyGrid& ready) {
    if (!same_grid_frames(input, ready.config_generation, ready.outputs, ready.overlays,
                          ready.session) ||
        ready.frames.size() != plan.frames.size()) {
      return false;
    }
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
      const PlannedFrame& frame = plan.frames[i];
      const FrameTarget& target = ready.frames[i];
      if (target.output != frame.output->name || target.width != frame.width ||
          target.height != frame.height) {
        return false;
      }
    }
    return true;
  };
  auto ready = std::find_if(ahead_.grids.begin(), ahead_.grids.end(), fits);
  if (ready == ahead_.grids.end()) return false;

  std::vector<FrameTarget> frames = std::move(ready->frames);
  std::vector<std::vector<SceneItem>> scenes = std::move(ready->scenes);
  ahead_.grids.clear();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FrameTarget& target = frames[i];
    std::string output = target.output;
    // Remembered, so the mode's next frames are drawn where they differ from this one.
    const std::uint64_t tag = frame_history_.remember(output, target.width, target.height,
                                                      config_generation_, std::move(scenes[i]));
    target.tag = tag;
    if (auto shown = desktop_->overlays().present_frame(std::move(target)); !shown) {
      // The backend let the target go (its overlay was rebuilt, say): draw as usual.
      TARVIK_LOG(Debug, kTarget, "frame drawn ahead is gone output={}: {}", output,
                 shown.error());
      drawn_outputs_.clear();
      return false;
    }
    frame_history_.shown(output, tag);
    drawn_outputs_.push_back(std::move(output));
  }
  TARVIK_LOG(Debug, kTarget, "showing root grid drawn ahead frames={}", drawn_outputs_.size());
  return true;
}

void App::Controller::clear_ahead(const std::string& output) {
  const std::optional<PlannedFrame> blank =
      plan_blank_frame(desktop_->overlays().outputs(), desktop_->overlays().overlay_states(), output);
  if (!blank) return;
  if (ahead_.cleared && ahead_.cleared->output == output &&
      ahead_.cleared->width == blank->width && ahead_.cleared->height == blank->height &&
      desktop_->overlays().holds_target(*ahead_.cleared)) {
    return;
  }
  ahead_.cleared.reset();
  // Taking this output's target gives back the one its ready grid was drawn into.
  std::erase_if(ahead_.grids, [&](const ReadyGrid& ready) {
    return std::ranges::any_of(ready.frames,
                               [&](const FrameTarget& frame) { return frame.output == output; });
  });
  const auto started = std::chrono::steady_clock::now();
  auto target = take_frame_target(output, blank->width, blank->height);
  if (!target) {
    TARVIK_LOG(Debug, kTarget, "cannot clear ahead output={}: {}", output, target.error());
    return;
  }
  auto canvas = Canvas::wrap(target->pixels, blank->width, blank->height,
                             Canvas::Start::Undefined);
  if (!canvas) return;
  draw_scene(record_blank_frame(blank->width, blank->height), *canvas);
  ahead_.cleared = std::move(*target);
  TARVIK_LOG(Debug, kTarget, "frame cleared ahead output={} us={}", output,
             std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count());
}

std::expected<FrameTarget, std::string> App::Controller::take_frame_target(
    const std::string& output, std::uint32_t width, std::uint32_t height) {
  std::optional<FrameTarget> cleared = std::move(ahead_.cleared);
  ahead_.cleared.reset();
  if (cleared && cleared->output == output && cleared->width == width &&
      cleared->height == height && desktop_->overlays().holds_target(*cleared)) {
    // Made known to the history only now: a cancel since it was cleared forgot every frame.
    cleared->holds = frame_history_.remember(output, width, height, config_generation_,
                                             record_blank_frame(width, height).release_items());
    return std::move(*cleared);
  }
  return desktop_->overlays().frame_target(output, width, height);
}

}  // namespace tarvik
