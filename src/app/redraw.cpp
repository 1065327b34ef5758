// Drawing the current mode: each overlay's frame straight into the buffer it is shown from,
// only where it differs from what that buffer holds, or a frame drawn ahead shown as it is.
#include <chrono>
#include <utility>
#include <vector>

#include "app/controller.h"
#include "app/report.h"
#include "logging/log.h"
#include "render/canvas.h"
#include "render/damage.h"
#include "render/frame.h"

namespace tarvik {

Status App::Controller::redraw() {
  drawn_outputs_.clear();
  if (std::holds_alternative<mode::Idle>(mode_)) return {};

  FrameInput input{.config = config_,
                   .outputs = desktop_->overlays().outputs(),
                   .overlays = desktop_->overlays().overlay_states(),
                   .session = nullptr,
                   .capture_pending = false,
                   .animation = std::nullopt,
                   .capture = nullptr,
                   .capture_output = {},
                   .mouse = std::nullopt,
                   .pointer_target = pointer_target_,
                   .focused_output = focused_output_};

  if (auto* session = grid_session()) {
    input.session = session;
    input.capture_pending = lens_.awaited().has_value();
    input.animation = lens_.animation_frame(current_view(*session));
    if (const LensCapture* held = lens_.held()) {
      input.capture = &held->image;
      input.capture_output = held->output;
    }
  } else if (const auto* mouse = std::get_if<mode::Mouse>(&mode_)) {
    input.mouse =
        MouseFrameState{false, MouseLockState{mouse->state.locked, mouse->state.lock_armed}};
  } else if (std::holds_alternative<mode::Scroll>(mode_)) {
    input.mouse = MouseFrameState{true, MouseLockState{}};
  }

  const FramePlan plan = plan_frames(input);
  // A size no canvas can have fails the redraw before any output shows a new frame.
  for (const PlannedFrame& frame : plan.frames) {
    if (auto size = Canvas::check_size(frame.width, frame.height); !size) {
      return std::unexpected(size.error().message());
    }
  }
  if (show_ready_grid(input, plan)) return {};
  // Whatever was drawn ahead is not this mode's; its targets would be replaced anyway.
  ahead_.grids.clear();
  // Each frame is drawn straight into the buffer it is shown from: at large sizes copying a
  // finished frame there costs as much as a good part of drawing it. A buffer that still holds
  // a recent frame is drawn only where the new one differs, and the compositor is told only
  // where it differs from the frame on screen.
  std::vector<std::uint64_t> new_tags;
  for (const PlannedFrame& frame : plan.frames) {
    const std::string& name = frame.output->name;
    auto target = take_frame_target(name, frame.width, frame.height);
    if (!target) return std::unexpected(target.error());
    const auto started = std::chrono::steady_clock::now();
    target->damage_since = frame_history_.shown(name);
    if (holds_same_grid(input, *target)) {
      // Nothing to record or draw: only where the frame on screen differs is damaged.
      const DamageRegion changed = frame_history_.damage_between(
          name, target->damage_since, target->holds, frame.width, frame.height);
      if (!changed.is_whole()) target->damage = damage_rects(changed);
      target->tag = target->holds;
      TARVIK_LOG(Debug, "tarvik::app",
                 "frame drawn output={} holds={} pixels=0 rects=0 us={} again", name,
                 target->holds,
                 std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count());
      const std::uint64_t tag = target->tag;
      if (auto shown = desktop_->overlays().present_frame(std::move(*target)); !shown) return shown;
      frame_history_.shown(name, tag);
      drawn_outputs_.push_back(name);
      continue;
    }
    Scene scene = record_frame(text_, input, plan, frame);
    DamageRegion redrawn;
    {
      auto canvas = Canvas::wrap(target->pixels, frame.width, frame.height,
                                 Canvas::Start::Undefined);
      if (!canvas) return std::unexpected(canvas.error().message());
      const auto recorded = std::chrono::steady_clock::now();
      redrawn = frame_history_.damage(name, target->holds, scene.items(), frame.width,
                                      frame.height, config_generation_);
      const auto compared = std::chrono::steady_clock::now();
      draw_scene(scene, *canvas, redrawn);
      const auto us = [](auto from, auto to) {
        return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
      };
      TARVIK_LOG(Debug, "tarvik::app",
                 "frame drawn output={} holds={} pixels={} rects={} us={} record_us={} "
                 "damage_us={}",
                 name, target->holds, redrawn.area(), redrawn.rects().size(),
                 us(started, std::chrono::steady_clock::now()), us(started, recorded),
                 us(recorded, compared));
    }
    const FrameHistory::Kept kept =
        frame_history_.keep(name, target->holds, redrawn, target->damage_since,
                            scene.release_items(), frame.width, frame.height, config_generation_);
    const std::uint64_t tag = kept.tag;
    if (!kept.since_shown.is_whole()) target->damage = damage_rects(kept.since_shown);
    target->tag = tag;
    if (auto shown = desktop_->overlays().present_frame(std::move(*target)); !shown) return shown;
    frame_history_.shown(name, tag);
    drawn_outputs_.push_back(name);
    new_tags.push_back(tag);
  }
  note_grid_picture(input, std::move(new_tags));
  return {};
}

void App::Controller::redraw_or_cancel() {
  if (auto drawn = redraw(); !drawn) {
    report_failure("cannot redraw: " + drawn.error());
    cancel();
  }
}

void App::Controller::configured_redraw() {
  // A new overlay or scale: what was drawn ahead is for the old ones, and so is an image kept
  // ready (its copies are made at the size the output had when the watch began).
  if (std::holds_alternative<mode::Idle>(mode_)) {
    prepared_.drop();
    if (hints_.query && awaits_kept_image(hints_.query->vision)) capture_instead_of_kept();
    schedule_ready_grids();
    return;
  }
  if (auto drawn = redraw(); !drawn) {
    TARVIK_LOG(Error, "tarvik::wayland", "cannot redraw configured output: {}", drawn.error());
    cancel();
  }
}

}  // namespace tarvik
