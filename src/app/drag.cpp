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

Status App::Controller::start_drag() {
  GridSession* session = grid_session();
  if (session == nullptr || !pointer_target_) {
    return std::unexpected(std::string("a drag needs a picked point to start from"));
  }
  auto press = layout_point(desktop_->overlays().outputs(), *pointer_target_);
  if (!press) return std::unexpected(press.error());
  if (auto pressed = desktop_->pointer().press(PointerButton::Left); !pressed) {
    return std::unexpected(pressed.error().message());
  }
  GridSession drop = drop_pick(*session);
  // The drag is recorded after the switch, which ends the first pick and must not let go; on a
  // failure the caller's cancel then releases it.
  Status shown = activate(mode::Grid{std::move(drop)});
  drag_ = DragState{*press, std::nullopt};
  TARVIK_LOG(Debug, kTarget, "drag pressed x={} y={}", press->x, press->y);
  return shown;
}

Status App::Controller::drop(const effect::Drop& drop) {
  if (!drag_) return std::unexpected(std::string("no drag to drop"));
  // A second drop key while travelling changes nothing: the first one is on its way.
  if (drag_->travel) return {};
  auto to = layout_point(desktop_->overlays().outputs(), GridPoint{drop.output, drop.x, drop.y});
  if (!to) return std::unexpected(to.error());
  // The mode, and with it the keyboard, stays until the button is up: the application under
  // the press must not get the keyboard back before its drag-and-drop has started. GTK 3 starts
  // one with the newest serial it has seen, and the compositor takes only the press's, so a
  // keyboard entering the application after the press made every drag-and-drop from GTK 3
  // fail (Sway 1.7). The overlays take no pointer input, so the travel reaches the
  // applications under them; keys but Escape wait until the drop is done.
  drag_->travel = DropTravel{*to, 0};
  pointer_target_ = GridPoint{drop.output, drop.x, drop.y};
  TARVIK_LOG(Debug, kTarget, "drag travelling x={} y={}", to->x, to->y);
  return desktop_->timers().schedule_timer(TimerKind::DragStep, timer_epoch_, kDropStepInterval);
}

void App::Controller::drop_step() {
  if (!drag_ || !drag_->travel) return;
  DropTravel& travel = *drag_->travel;
  if (travel.done >= kDropSteps) {
    // The last step had a tick of its own, so the release comes after the pointer arrived.
    drag_.reset();
    if (auto released = desktop_->pointer().release(PointerButton::Left); !released) {
      report_failure("cannot release mouse button: " + released.error().message());
    }
    TARVIK_LOG(Debug, kTarget, "drag dropped");
    cancel();
    return;
  }
  ++travel.done;
  const LayoutPoint at = drop_step_point(drag_->press, travel.to, travel.done);
  if (auto warped = desktop_->pointer().warp_pointer(at.x, at.y); !warped) {
    report_failure(warped.error().message());
    cancel();
    return;
  }
  if (auto scheduled = desktop_->timers().schedule_timer(TimerKind::DragStep, timer_epoch_,
                                                kDropStepInterval);
      !scheduled) {
    report_failure("cannot continue the drag: " + scheduled.error());
    cancel();
  }
}

void App::Controller::release_modifiers() {
  if (!held_modifiers_.any()) return;
  held_modifiers_ = KeyModifiers{};
  if (auto released = desktop_->pointer().set_modifiers(KeyModifiers{}); !released) {
    report_failure("cannot release modifiers: " + released.error());
  }
}

void App::Controller::release_drag() {
  if (!drag_) return;
  const LayoutPoint press = drag_->press;
  drag_.reset();
  // Let go where the button went down: nothing is dropped anywhere the user did not pick.
  if (auto warped = desktop_->pointer().warp_pointer(press.x, press.y); !warped) {
    report_failure("cannot return the pointer to the drag's start: " + warped.error().message());
  }
  if (auto released = desktop_->pointer().release(PointerButton::Left); !released) {
    report_failure("cannot release mouse button: " + released.error().message());
  }
  TARVIK_LOG(Debug, kTarget, "drag abandoned x={} y={}", press.x, press.y);
}

}  // namespace tarvik
