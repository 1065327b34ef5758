// Drags: the press at the first pick, the drop pick, the travel to the drop point and the
// release; and letting go where the button went down whenever the drag ends any other way.
#include "app/drag.h"

#include <algorithm>
#include <utility>

#include "app/controller.h"
#include "app/report.h"
#include "logging/log.h"

// g++ 12 false positive on std::vector<std::variant> growth; see app.cpp.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::app";

std::expected<LayoutPoint, std::string> layout_point(const std::vector<OutputRecord>& outputs,
                                                     const GridPoint& point) {
  const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const OutputRecord& o) {
    return o.name == point.output;
  });
  if (output == outputs.end()) {
    return std::unexpected(PointerError{PointerError::Kind::MissingOutput, point.output}.message());
  }
  return LayoutPoint{std::int64_t{output->x} + point.x, std::int64_t{output->y} + point.y};
}

}  // namespace

LayoutPoint drop_step_point(LayoutPoint from, LayoutPoint to, int step) {
  if (step >= kDropSteps) return to;
  const auto along = [step](std::int64_t a, std::int64_t b) {
    return a + (b - a) * step / kDropSteps;
  };
  return {along(from.x, to.x), along(from.y, to.y)};
}

// ---- Drag ------------------------------------------------------------------------------------

Status Drag::press() {
  if (auto pressed = pointer_.press(PointerButton::Left); !pressed) {
    return std::unexpected(pressed.error().message());
  }
  return {};
}

void Drag::pressed(LayoutPoint at) {
  state_ = DragState{at, std::nullopt};
  TARVIK_LOG(Debug, kTarget, "drag pressed x={} y={}", at.x, at.y);
}

Status Drag::travel(LayoutPoint to, std::uint64_t epoch) {
  state_->travel = DropTravel{to, 0};
  TARVIK_LOG(Debug, kTarget, "drag travelling x={} y={}", to.x, to.y);
  return timers_.schedule_timer(TimerKind::DragStep, epoch, kDropStepInterval);
}

std::expected<bool, std::string> Drag::step(std::uint64_t epoch) {
  DropTravel& travel = *state_->travel;
  if (travel.done >= kDropSteps) {
    // The last step had a tick of its own, so the release comes after the pointer arrived.
    state_.reset();
    if (auto released = pointer_.release(PointerButton::Left); !released) {
      report_failure("cannot release mouse button: " + released.error().message());
    }
    TARVIK_LOG(Debug, kTarget, "drag dropped");
    return true;
  }
  ++travel.done;
  const LayoutPoint at = drop_step_point(state_->press, travel.to, travel.done);
  if (auto warped = pointer_.warp_pointer(at.x, at.y); !warped) {
    return std::unexpected(warped.error().message());
  }
  if (auto scheduled = timers_.schedule_timer(TimerKind::DragStep, epoch, kDropStepInterval);
      !scheduled) {
    return std::unexpected("cannot continue the drag: " + scheduled.error());
  }
  return false;
}

void Drag::abandon() {
  if (!state_) return;
  const LayoutPoint press = state_->press;
  state_.reset();
  if (auto warped = pointer_.warp_pointer(press.x, press.y); !warped) {
    report_failure("cannot return the pointer to the drag's start: " + warped.error().message());
  }
  if (auto released = pointer_.release(PointerButton::Left); !released) {
    report_failure("cannot release mouse button: " + released.error().message());
  }
  TARVIK_LOG(Debug, kTarget, "drag abandoned x={} y={}", press.x, press.y);
}

// ---- Controller ------------------------------------------------------------------------------

Status App::Controller::start_drag() {
  GridSession* session = grid_session();
  if (session == nullptr || !pointer_target_) {
    return std::unexpected(std::string("a drag needs a picked point to start from"));
  }
  auto press = layout_point(desktop_->overlays().outputs(), *pointer_target_);
  if (!press) return std::unexpected(press.error());
  if (auto pressed = drag_.press(); !pressed) return pressed;
  GridSession drop = drop_pick(*session);
  // The drag is recorded after the switch, which ends the first pick and must not let go; on a
  // failure the caller's cancel then releases it.
  Status shown = activate(mode::Grid{std::move(drop)});
  drag_.pressed(*press);
  return shown;
}

Status App::Controller::drop(const effect::Drop& drop) {
  if (!drag_.held()) return std::unexpected(std::string("no drag to drop"));
  // A second drop key while travelling changes nothing: the first one is on its way.
  if (drag_.travelling()) return {};
  auto to = layout_point(desktop_->overlays().outputs(), GridPoint{drop.output, drop.x, drop.y});
  if (!to) return std::unexpected(to.error());
  // The mode, and with it the keyboard, stays until the button is up: the application under
  // the press must not get the keyboard back before its drag-and-drop has started. GTK 3 starts
  // one with the newest serial it has seen, and the compositor takes only the press's, so a
  // keyboard entering the application after the press made every drag-and-drop from GTK 3
  // fail (Sway 1.7). The overlays take no pointer input, so the travel reaches the
  // applications under them; keys but Escape wait until the drop is done.
  pointer_target_ = GridPoint{drop.output, drop.x, drop.y};
  return drag_.travel(*to, timer_epoch_);
}

void App::Controller::drop_step() {
  if (!drag_.travelling()) return;
  auto stepped = drag_.step(timer_epoch_);
  if (!stepped) report_failure(stepped.error());
  if (!stepped || *stepped) cancel();
}

void App::Controller::release_modifiers() {
  if (!held_modifiers_.any()) return;
  held_modifiers_ = KeyModifiers{};
  if (auto released = desktop_->pointer().set_modifiers(KeyModifiers{}); !released) {
    report_failure("cannot release modifiers: " + released.error());
  }
}

void App::Controller::release_drag() { drag_.abandon(); }

}  // namespace tarvik
