// Keyboard capture: the seat whose keyboard the daemon reads (chosen at start-up, followed as
// seats and capabilities come and go), the exclusive keyboard of one overlay with the
// shortcut inhibitor, and the input-method grab that takes the keys while the focused window
// keeps its focus (with the modifier keyboard standing in for the seat's while the grab is
// made). The desktop's KeyboardCapture.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/status.h"
#include "desktop/events.h"
#include "desktop/keyboard_capture.h"
#include "ipc/event_loop.h"
#include "wayland/daemon_error.h"
#include "wayland/globals.h"
#include "wayland/keyboard.h"
#include "wayland/seats.h"
#include "wlroots/input_method_grab.h"
#include "wlroots/overlay_set.h"
#include "wlroots/virtual_keyboard.h"

struct wl_seat;
struct zwp_keyboard_shortcuts_inhibit_manager_v1;
struct zwp_keyboard_shortcuts_inhibitor_v1;

namespace tarvik {

// Whether the compositor moves the keyboard to the window under a pointer press even while an
// overlay-layer surface holds it exclusively. KWin 5.27 does (its click activates the window,
// and the active window has the keyboard); it is the compositor that offers
// org_kde_kwin_fake_input. Sway, phoc and Mir keep the keyboard on the overlay.
bool press_takes_keyboard(const std::vector<GlobalEntry>& globals);

class KeyboardCapture final : public desktop::KeyboardCapture {
 public:
  // `manager` (may be null) is owned from here on. `seat_name`, `events` (read when used, so
  // it may be set later), `overlays` and `stand_in` must outlive this object; `display` is the
  // connection of them all.
  KeyboardCapture(zwp_keyboard_shortcuts_inhibit_manager_v1* manager, const std::string& seat_name,
                  DesktopEvents* const& events, const OverlaySet& overlays,
                  VirtualKeyboard& stand_in, wl_display* display);
  ~KeyboardCapture() override;
  KeyboardCapture(const KeyboardCapture&) = delete;
  KeyboardCapture& operator=(const KeyboardCapture&) = delete;

  // The loop the keyboard's repeat timers and the grab live in, and the seats to choose from;
  // both must outlive this object.
  void start(EventLoop& loop, const SeatTracker& seats);

  // The first seat that qualifies, with its keyboard bound.
  std::expected<void, DaemonError> choose_seat();
  // The chosen seat's protocol object, if it still has one.
  wl_seat* seat() const;

  // Seat reactions.
  void seat_capabilities(TrackedSeat& seat, std::uint32_t before);
  void seat_added(TrackedSeat& seat);
  void seat_removed(const TrackedSeat& seat);

  bool shortcut_inhibition_available() const override { return manager_ != nullptr; }
  bool keyboard_capture_active() const override { return active_; }
  std::uint64_t input_generation() const override { return input_generation_; }
  void increment_input_generation() override { ++input_generation_; }

  // Gives `output`'s overlay the keyboard (or, preserving focus, starts the input-method
  // grab); the other overlays take none.
  Status capture_keyboard(const std::string& output, bool preserve_focus) override;
  void release_keyboard() override;
  // The output the keyboard was last captured on, if any.
  const std::optional<std::string>& last_output() const { return last_output_; }

  // Where a press takes the keyboard (see press_takes_keyboard), the overlay takes it back
  // after each press the daemon makes during a capture: the next keyboard leave is answered
  // by asking for the keyboard again, so the mode goes on within its focus grace.
  void set_press_takes_keyboard(bool takes) { press_takes_keyboard_ = takes; }
  void pressing();

 private:
  Status capture(const std::string& output, bool preserve_focus);
  void release();
  // With the application's focus kept: waits until the compositor has made the grab (true
  // without one). False when the grab's connection broke.
  bool settle_grab();
  // Unplugs the modifier keyboard where it stood in for a grab's start.
  void end_stand_in();
  std::expected<void, std::string> bind_keyboard(const std::shared_ptr<TrackedSeat>& seat);
  Status capture_with_grab(const std::string& output);
  void key(const KeyEvent& event);
  void focus(bool focused, wl_surface* surface);
  void take_back();

  zwp_keyboard_shortcuts_inhibit_manager_v1* manager_;
  const std::string& seat_name_;
  DesktopEvents* const& events_;
  const OverlaySet& overlays_;
  VirtualKeyboard& stand_in_;
  wl_display* display_;
  EventLoop* loop_ = nullptr;
  std::optional<std::string> last_output_;
  const SeatTracker* seats_ = nullptr;

  std::shared_ptr<TrackedSeat> chosen_seat_;
  std::unique_ptr<SeatKeyboard> keyboard_;
  bool active_ = false;
  std::string captured_output_;
  bool press_takes_keyboard_ = false;
  bool take_back_armed_ = false;
  std::uint64_t input_generation_ = 0;
  zwp_keyboard_shortcuts_inhibitor_v1* inhibitor_ = nullptr;
  std::unique_ptr<InputMethodGrab> im_grab_;  // only while a preserve-focus capture holds
};

}  // namespace tarvik
