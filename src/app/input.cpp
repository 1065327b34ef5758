// Key routing, mouse motion and the keyboard's focus and inhibitor events.
#include <algorithm>
#include <functional>
#include <string_view>

#include "app/controller.h"
#include "app/report.h"
#include "mode/labels.h"

// g++ 12 false positive on std::vector<std::variant> growth; see app.cpp.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tarvik {

namespace {

// The key as the mode reads it: on a non-Latin layout a key whose own name means nothing is
// read by its name in the keymap's Latin layout, when that one means something.
KeyEvent as_read(const KeyEvent& event, const std::function<bool(std::string_view)>& known) {
  KeyEvent read = event;
  if (!event.latin_name.empty() && !known(event.name) && known(event.latin_name)) {
    read.name = event.latin_name;
  }
  return read;
}

}  // namespace

void App::Controller::handle_key(const KeyEvent& received) {
  // While a drop travels only leaving counts; it lets go where the button went down.
  if (drag_.travelling()) {
    if (!received.released && received.name == config_.bindings.grid.cancel) cancel();
    return;
  }
  // Labels from remembered controls: only leaving is at once, the rest waits for the check.
  if (hints_.check && grid_session() != nullptr && received.name != config_.bindings.grid.cancel) {
    if (!received.released) hints_.check->held.push_back(received);
    return;
  }
  const KeyEvent event = as_read(received, [this](std::string_view name) {
    if (lens_.awaited()) return name == config_.bindings.grid.cancel || name == "q";
    if (grid_session()) return grid_key_known(name, config_.bindings.grid);
    return mouse_key_known(name, config_.bindings.mouse);
  });
  // While the lens waits for its capture the grid is not drawn, so only leaving is allowed.
  if (lens_.awaited()) {
    if (!event.released && (event.name == config_.bindings.grid.cancel || event.name == "q")) {
      cancel();
    }
    return;
  }

  const bool discarded_animation = !event.released && lens_.stop_animation();

  Effects effects;
  std::optional<LensSnapshot> before;
  if (auto* session = grid_session()) {
    if (event.released) return;
    before = LensSnapshot{.previous_view = current_view(*session),
                          .current_view = std::nullopt,
                          .previous_levels = session->levels.size(),
                          .current_levels = 0};
    auto modified = modified_click(*session, event.name, event.plain_name, event.modifiers,
                                   config_.bindings.grid);
    effects = modified ? std::move(*modified)
                       : handle_grid_key(*session, event.name, config_.bindings.grid, false);
  } else if (auto* state = mouse_state()) {
    effects = mouse_key_effects(*state, config_.bindings.mouse, event);
  } else if (std::holds_alternative<mode::Scroll>(mode_)) {
    effects = scroll_key_effects(config_.bindings.mouse, event);
  } else {
    return;
  }

  if (before) after_grid_key(*before);
  apply_effects(effects);

  const bool redrawn = std::any_of(effects.begin(), effects.end(), [](const Effect& effect) {
    return std::holds_alternative<effect::Redraw>(effect);
  });
  if (discarded_animation && !redrawn) redraw_or_cancel();

  start_motion_if_held();
}

void App::Controller::start_motion_if_held() {
  if (motion_.running()) return;
  const MouseState* state = mouse_state();
  if (!state || direction_vector(*state) == DirectionVector{}) return;
  Status moving = motion_.step(*state);
  if (moving) moving = motion_.arm(timer_epoch_);
  if (!moving) {
    report_failure(moving.error());
    cancel();
  }
}

void App::Controller::motion_timer_fired() {
  if (const MouseState* state = mouse_state()) {
    if (auto stepped = motion_.step(*state); !stepped) {
      report_failure(stepped.error());
      cancel();
      return;
    }
  }
  const MouseState* state = mouse_state();
  if (!state || direction_vector(*state) == DirectionVector{}) {
    motion_.stop();
    return;
  }
  if (auto armed = motion_.arm(timer_epoch_); !armed) {
    report_failure(armed.error());
    cancel();
  }
}

void App::Controller::keyboard_focus(bool focused) {
  // With preserve_focus the input-method grab holds the keys; overlay focus means nothing.
  if (config_.general.preserve_focus) return;
  keyboard_focused_ = focused;
  ++mode_generation_;
  if (focused || std::holds_alternative<mode::Idle>(mode_)) return;

  if (auto* state = mouse_state()) state->held_directions.clear();
  motion_.restart();
  if (auto scheduled =
          desktop_->timers().schedule_timer(TimerKind::KeyboardFocusCheck, mode_generation_, kFocusGrace);
      !scheduled) {
    report_failure("cannot monitor keyboard focus: " + scheduled.error());
    cancel();
  }
}

void App::Controller::inhibitor_inactive() {
  if (config_.general.preserve_focus) return;
  if (auto* state = mouse_state()) {
    // The compositor's shortcuts act again, and may take the key releases with them: nothing
    // may stay pressed.
    Effects releases = release_effects(*state);
    motion_.restart();
    apply_effects(releases);
  }
  if (config_.general.require_shortcut_inhibit.value_or(true) &&
      !std::holds_alternative<mode::Idle>(mode_)) {
    cancel();
  }
}

}  // namespace tarvik
