#include "app/pointer_motion.h"

namespace tarvik {

Status PointerMotion::step(const MouseState& state) {
  const DirectionVector direction = direction_vector(state);
  if (direction == DirectionVector{}) {
    motion_clock_ = MotionClock{};
    return {};
  }
  const double distance = advance_motion(motion_clock_, config_.motion, clock_());
  if (auto moved = pointer_.move_pointer(direction.dx * distance, direction.dy * distance);
      !moved) {
    return std::unexpected(moved.error().message());
  }
  return {};
}

Status PointerMotion::arm(std::uint64_t epoch) {
  if (auto scheduled = timers_.schedule_timer(TimerKind::MotionTick, epoch,
                                              motion_tick_interval(config_.motion));
      !scheduled) {
    return std::unexpected("cannot start motion timer: " + scheduled.error());
  }
  timer_running_ = true;
  return {};
}

void PointerMotion::reset() {
  // A timer already scheduled carries the old epoch and finds nothing running.
  timer_running_ = false;
  motion_clock_ = MotionClock{};
}

}  // namespace tarvik
