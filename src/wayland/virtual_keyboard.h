// The daemon's virtual keyboard on its seat (zwp_virtual_keyboard_v1). It never types: it holds
// Shift, Control or Alt for the application under the pointer while a click is sent, then lets
// them go. Its keymap is the default one of the system's keyboard rules, which has all three.
// It is plugged in only while modifiers are held: a keyboard of the daemon's own would keep the
// seat's keyboard alive after the user's was unplugged, and hide that loss from the daemon.
#pragma once

#include <cstdint>

#include "app/backend.h"

struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_keymap;

namespace tarvik {

// The depressed-modifiers mask of a keymap for `modifiers`.
struct ModifierMasks {
  std::uint32_t shift = 0;
  std::uint32_t control = 0;
  std::uint32_t alt = 0;
  std::uint32_t mask(const KeyModifiers& modifiers) const;
};

// The masks of Shift, Control and Alt in `keymap`; a modifier the keymap lacks has 0.
ModifierMasks modifier_masks(xkb_keymap* keymap);

class VirtualKeyboard {
 public:
  // `manager` (may be null) is owned from here on.
  explicit VirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager);
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  bool available() const { return manager_ != nullptr; }

  // Depresses exactly `modifiers` on `seat`, plugging the keyboard in first; none lets them all
  // go and unplugs it. Fails without a manager or a seat, or without a keymap.
  Status set_modifiers(wl_seat* seat, const KeyModifiers& modifiers);

 private:
  bool plug_in(wl_seat* seat);
  void destroy();

  zwp_virtual_keyboard_manager_v1* manager_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  ModifierMasks masks_;
};

}  // namespace tarvik
