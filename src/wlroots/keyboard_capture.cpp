#include "wlroots/keyboard_capture.h"

#include <wayland-client.h>

#include <algorithm>

#include <fmt/format.h>

#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "logging/log.h"
#include "wayland/connection.h"
#include "wlroots/layer_shell_protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

std::string overlay_unavailable(const std::string& name) {
  return fmt::format("overlay for output {} is unavailable", name);
}

void inhibitor_active(void*, zwp_keyboard_shortcuts_inhibitor_v1*) {}

void inhibitor_inactive(void* data, zwp_keyboard_shortcuts_inhibitor_v1*) {
  auto* events = *static_cast<DesktopEvents* const*>(data);
  if (events) events->on_inhibitor_inactive();
}

const zwp_keyboard_shortcuts_inhibitor_v1_listener inhibitor_listener = {
    .active = &inhibitor_active,
    .inactive = &inhibitor_inactive,
};

void give_up_keyboard(OverlaySurface& overlay) {
  if (overlay.keyboard() == ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE) return;
  overlay.set_keyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  overlay.commit();
}

}  // namespace

bool press_takes_keyboard(const std::vector<GlobalEntry>& globals) {
  return std::any_of(globals.begin(), globals.end(), [](const GlobalEntry& entry) {
    return entry.interface == "org_kde_kwin_fake_input";
  });
}

KeyboardCapture::KeyboardCapture(zwp_keyboard_shortcuts_inhibit_manager_v1* manager,
                                 const std::string& seat_name, DesktopEvents* const& events,
                                 const OverlaySet& overlays, VirtualKeyboard& stand_in,
                                 wl_display* display)
    : manager_(manager),
      seat_name_(seat_name),
      events_(events),
      overlays_(overlays),
      stand_in_(stand_in),
      display_(display) {}

KeyboardCapture::~KeyboardCapture() {
  im_grab_.reset();
  keyboard_.reset();
  if (inhibitor_) zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
  chosen_seat_.reset();
  if (manager_) zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(manager_);
}

void KeyboardCapture::start(EventLoop& loop, const SeatTracker& seats) {
  loop_ = &loop;
  seats_ = &seats;
}

wl_seat* KeyboardCapture::seat() const { return chosen_seat_ ? chosen_seat_->seat : nullptr; }

// ----- The seat and its keyboard ---------------------------------------------------------------

std::expected<void, DaemonError> KeyboardCapture::choose_seat() {
  for (const auto& seat : seats_->seats()) {
    if (!seat_qualifies(*seat, seat_name_)) continue;
    if (auto bound = bind_keyboard(seat); !bound) {
      return std::unexpected(DaemonError{DaemonError::Kind::MissingGlobal, bound.error()});
    }
    return {};
  }
  return std::unexpected(DaemonError{DaemonError::Kind::NoSeat, {}});
}

std::expected<void, std::string> KeyboardCapture::bind_keyboard(
    const std::shared_ptr<TrackedSeat>& seat) {
  if (seat->removed || !seat->seat) return std::unexpected(std::string("the seat is dead"));
  if (!seat->has_keyboard()) {
    return std::unexpected(std::string("the capability \"keyboard\" is not supported"));
  }
  keyboard_.reset();
  keyboard_ = std::make_unique<SeatKeyboard>(
      seat->seat, *loop_,
      SeatKeyboard::Events{
          .key = [this](const KeyEvent& event) { key(event); },
          .focus = [this](bool focused, wl_surface* surface) { focus(focused, surface); },
      });
  chosen_seat_ = seat;
  return {};
}

void KeyboardCapture::seat_capabilities(TrackedSeat& seat, std::uint32_t before) {
  bool had = (before & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  bool has = seat.has_keyboard();
  if (had && !has) {
    // Any seat's loss counts: the keyboard cannot be told apart from the device that left.
    keyboard_.reset();
    if (events_) events_->on_cancel();
    return;
  }
  if (!had && has && seat.effective_name() == seat_name_) {
    bool is_chosen = chosen_seat_.get() == &seat;
    if (is_chosen || (!keyboard_ && !overlays_.empty())) {
      auto shared = std::find_if(seats_->seats().begin(), seats_->seats().end(),
                                 [&](const auto& s) { return s.get() == &seat; });
      if (shared == seats_->seats().end()) return;
      if (auto bound = bind_keyboard(*shared); !bound) {
        TARVIK_LOG(Warn, kTarget, "cannot rebind keyboard after capability returned: {}",
                   bound.error());
      }
    }
  }
}

void KeyboardCapture::seat_added(TrackedSeat& seat) {
  if (!seat.has_keyboard() || seat.effective_name() != seat_name_ || chosen_seat_ ||
      overlays_.empty()) {
    return;
  }
  auto shared = std::find_if(seats_->seats().begin(), seats_->seats().end(),
                             [&](const auto& s) { return s.get() == &seat; });
  if (shared == seats_->seats().end()) return;
  if (auto bound = bind_keyboard(*shared); !bound) {
    TARVIK_LOG(Warn, kTarget, "cannot rebind keyboard after seat appeared: {}", bound.error());
  }
}

void KeyboardCapture::seat_removed(const TrackedSeat&) {
  keyboard_.reset();
  chosen_seat_.reset();
  if (events_) events_->on_cancel();
}

void KeyboardCapture::key(const KeyEvent& event) {
  if (!active_) {
    // A press the overlay still gets after a mode has let the keyboard go (a race with the
    // compositor's focus; the release of the key that ended the mode always comes here): said,
    // so that keys that went nowhere can be told from keys that never came. Not which key: it
    // may be meant for another application.
    if (!event.released) {
      TARVIK_LOG(Debug, kTarget, "key press dropped, no mode holds the keyboard");
    }
    return;
  }
  if (events_) events_->on_key(event);
}

void KeyboardCapture::focus(bool focused, wl_surface*) {
  TARVIK_LOG(Debug, kTarget, "keyboard focus {}", focused ? "entered" : "left");
  if (!focused && take_back_armed_) take_back();
  if (events_) events_->on_keyboard_focus(focused);
}

void KeyboardCapture::pressing() {
  if (press_takes_keyboard_ && active_ && !im_grab_) take_back_armed_ = true;
}

void KeyboardCapture::take_back() {
  take_back_armed_ = false;
  OverlaySurface* target = overlays_.find(captured_output_, true);
  if (!target ||
      target->keyboard() != ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE) {
    return;
  }
  // KWin activates a layer surface when its interactivity turns from none to some: two
  // commits, so that it sees the change.
  target->set_keyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  target->commit();
  target->set_keyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  target->commit();
  TARVIK_LOG(Debug, kTarget, "asked for the keyboard again after a press took it output={}",
             captured_output_);
}

// ----- Capture and release -------------------------------------------------------------------

Status KeyboardCapture::capture_keyboard(const std::string& output, bool preserve_focus) {
  last_output_ = output;
  // The grab comes over a connection of its own: the stand-in must be the seat's keyboard
  // before the compositor sees the grab.
  const bool standing_in = preserve_focus && stand_in_.stand_in_for_grab(seat());
  if (standing_in && !settle(display_)) return std::unexpected(connection_error(display_).text);
  auto captured = capture(output, preserve_focus);
  // The compositor needs the stand-in only while it makes the grab. Plugged in any longer, it
  // would keep the seat's keyboard alive after the user's was unplugged, and the mode would
  // not end. A broken grab connection is the loop's to report.
  if (standing_in && (!captured || settle_grab())) end_stand_in();
  return captured;
}

void KeyboardCapture::end_stand_in() {
  if (stand_in_.end_stand_in() && wl_display_flush(display_) >= 0) stand_in_.release_sent();
}

void KeyboardCapture::release_keyboard() {
  release();
  end_stand_in();
}

Status KeyboardCapture::capture(const std::string& output, bool preserve_focus) {
  if (preserve_focus) return capture_with_grab(output);
  OverlaySurface* target = overlays_.find(output, true);
  if (!target) return std::unexpected(overlay_unavailable(output));
  // Only the keyboard changes here; each overlay's size goes with the frame it shows.
  for (const auto& overlay : overlays_.surfaces()) {
    if (!overlay->configured() || overlay.get() == target) continue;
    give_up_keyboard(*overlay);
  }
  if (target->keyboard() != ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE) {
    target->set_keyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    target->commit();
  }
  if (manager_ && chosen_seat_ && chosen_seat_->seat) {
    if (inhibitor_) zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
    inhibitor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
        manager_, target->surface(), chosen_seat_->seat);
    zwp_keyboard_shortcuts_inhibitor_v1_add_listener(
        inhibitor_, &inhibitor_listener, const_cast<DesktopEvents**>(&events_));
  }
  captured_output_ = output;
  take_back_armed_ = false;
  active_ = true;
  return {};
}

Status KeyboardCapture::capture_with_grab(const std::string& output) {
  if (!overlays_.find(output, true)) return std::unexpected(overlay_unavailable(output));
  ++input_generation_;
  // A grab still holding the seat would make the compositor refuse the new input method.
  im_grab_.reset();
  auto grab = InputMethodGrab::start(
      *loop_, seat_name_, input_generation_,
      GrabSink{
          .input_generation = [this] { return input_generation_; },
          .key = [this](const KeyEvent& event) { key(event); },
          .lost = [this](const std::string&) {
            if (events_) events_->on_cancel();
          },
      });
  if (!grab) return std::unexpected(grab.error());
  // The overlays are shown, but none takes the keyboard and nothing inhibits shortcuts.
  for (const auto& overlay : overlays_.surfaces()) {
    if (overlay->configured()) give_up_keyboard(*overlay);
  }
  im_grab_ = std::move(*grab);
  active_ = true;
  return {};
}

bool KeyboardCapture::settle_grab() { return !im_grab_ || im_grab_->settle(); }

void KeyboardCapture::release() {
  im_grab_.reset();
  if (inhibitor_) {
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
    inhibitor_ = nullptr;
  }
  take_back_armed_ = false;
  active_ = false;
}

}  // namespace tarvik
