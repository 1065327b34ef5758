#include "wayland/loop_timers.h"

namespace tarvik {

Status LoopTimers::schedule_timer(TimerKind kind, std::uint64_t token,
                                  std::chrono::nanoseconds delay) {
  auto timer = loop_->add_timer(delay, [this, kind, token]() -> EventLoop::Result {
    if (events_) events_->on_timer(kind, token);
    return {};
  });
  if (!timer) return std::unexpected(timer.error().message());
  return {};
}

}  // namespace tarvik
