// Keyboard capture: the overlay of one output takes the keyboard while a mode runs, and gives it
// back after. Keys arrive through DesktopEvents::on_key.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"

namespace tarvik::desktop {

class KeyboardCapture {
 public:
  virtual ~KeyboardCapture() = default;
  // Whether the compositor can keep its own key bindings from firing while the keyboard is
  // captured.
  virtual bool shortcut_inhibition_available() const = 0;
  virtual bool keyboard_capture_active() const = 0;
  // `preserve_focus`: keys are taken without moving the keyboard focus off the application.
  virtual Status capture_keyboard(const std::string& output, bool preserve_focus) = 0;
  virtual void release_keyboard() = 0;
  // Keys are delivered only while their generation is the current one: a new generation
  // drops whatever an earlier capture still has on its way.
  virtual std::uint64_t input_generation() const = 0;
  virtual void increment_input_generation() = 0;
};

}  // namespace tarvik::desktop
