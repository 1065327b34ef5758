// What a desktop tells the controller, always on the event-loop thread: keys, captures,
// overlays configured, the end of what a mode stands on, and timers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/capture.h"
#include "core/pointer.h"

namespace tarvik {

struct KeyEvent {
  std::string name;        // the key's name as key_name gives it
  std::uint32_t code = 0;  // evdev key code; identifies a held key from press to release
  bool released = false;
  bool repeat = false;
  // On a non-Latin layout, the key's name in the keymap's first Latin layout (latin_key_name),
  // tried when `name` means nothing in the mode; empty otherwise.
  std::string latin_name;
  // Shift, Control and Alt as held for this key, and, when any is, the key's name without them.
  KeyModifiers modifiers{};
  std::string plain_name{};
  bool operator==(const KeyEvent&) const = default;
};

enum class TimerKind : std::uint8_t {
  MotionTick = 0,
  LensAnimationFrame = 1,
  KeyboardFocusCheck = 2,
  CaptureTimeout = 3,
  ReadyGrids = 4,
  DragStep = 5,
  ScreenWatch = 6,
};

class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  // A key event that passed the capture and input-generation gates.
  virtual void on_key(const KeyEvent& event) = 0;
  // A requested capture finished (image) or failed (error text). Abandoned captures never arrive.
  virtual void on_capture(const std::string& output, std::uint64_t serial,
                          std::expected<HeldCapture, std::string> result) = 0;
  // An overlay was configured and must be drawn again.
  virtual void on_configured_redraw() = 0;
  // Output layout change, overlay closed, seat or keyboard lost, grab lost.
  virtual void on_cancel() = 0;
  // A timer scheduled with Timers::schedule_timer fired.
  virtual void on_timer(TimerKind kind, std::uint64_t token) = 0;
  // The keyboard overlay gained or lost keyboard focus.
  virtual void on_keyboard_focus(bool focused) = 0;
  // The compositor stopped honouring the shortcut inhibitor.
  virtual void on_inhibitor_inactive() = 0;
};

}  // namespace tarvik
