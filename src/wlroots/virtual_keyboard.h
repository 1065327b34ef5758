// The daemon's virtual keyboard on its seat (zwp_virtual_keyboard_v1). It never types: it holds
// Shift, Control or Alt for the application under the pointer while a click is sent, then lets
// them go. Its keymap is the default one of the system's keyboard rules, which has all three.
// It is plugged in only while modifiers are held: a keyboard of the daemon's own would keep the
// seat's keyboard alive after the user's was unplugged, and hide that loss from the daemon.
//
// A daemon that dies holding them leaves them held: Sway 1.7 unplugs the dead client's keyboard
// but tells the focused application nothing, so its next clicks are Shift-clicks until some
// keyboard sends modifiers again. So a marker file lives beside the daemon socket from the
// moment modifiers are pressed until their release has been sent, and the next daemon lets go
// of them at start only when it finds the marker. Unconditionally, the keyboard plugged in and
// out at every start would leave the seat without a current keyboard on every start.
//
// Sway 1.7 forgets the seat's current keyboard when that keyboard is unplugged, and crashes when
// an input method then grabs the keyboard (it reads the current keyboard's modifiers). So once
// this keyboard has been unplugged, it stands in as the current keyboard while a grab starts,
// and goes once the grab is made; the user's next key makes theirs current.
#pragma once

#include <cstdint>
#include <string>

#include "core/pointer.h"
#include "core/status.h"
#include "desktop/pointer_output.h"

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

// The marker's path for this process's daemon socket: the socket's, ".sock" replaced by
// ".held-modifiers"; empty without a runtime directory.
std::string held_modifiers_marker_path();

class VirtualKeyboard {
 public:
  // `manager` (may be null) is owned from here on. `marker` is the held-modifiers marker's path
  // (empty: none is kept).
  VirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager, std::string marker);
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  bool available() const { return manager_ != nullptr; }

  // Depresses exactly `modifiers` on `seat`, plugging the keyboard in first; none lets them all
  // go and unplugs it. Fails without a manager or a seat, or without a keymap.
  Status set_modifiers(wl_seat* seat, const KeyModifiers& modifiers);

  // Once the requests that let go of all modifiers have reached the compositor: nothing is
  // held any more, so the marker goes.
  void release_sent();

  // Start-up only: when an earlier daemon left the marker, lets go of every modifier on `seat`
  // and returns true; the marker goes with release_sent, once that has reached the compositor.
  bool release_orphaned(wl_seat* seat);

  // Before an input-method grab: when this keyboard was unplugged since the start, plugs it in
  // as the seat's current keyboard, holding nothing; true when it did.
  bool stand_in_for_grab(wl_seat* seat);
  // Once the grab is made, or ends: unplugs the stand-in, unless modifiers are held through it; true when it
  // did (release_sent then follows once that is written out).
  bool end_stand_in();

 private:
  bool plug_in(wl_seat* seat);
  void destroy();

  zwp_virtual_keyboard_manager_v1* manager_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  ModifierMasks masks_;
  std::string marker_;
  bool unplugged_once_ = false;
  bool standing_in_ = false;
};

}  // namespace tarvik
