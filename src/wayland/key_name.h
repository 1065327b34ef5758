// Key names: what a key is called in the bindings and in every KeyEvent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pointer.h"

struct xkb_keymap;
struct xkb_state;

namespace tarvik {

// `produced` is the text the key produced under the current keyboard state (empty when none);
// `keysym` is its xkb keysym. A single visible character names the key ("a", "A", "é");
// anything else (control characters, white space, several characters) falls back to the
// keysym's standard name without "XK_" ("Return", "space", "BackSpace"), or to the empty name
// for a keysym that has none.
std::string key_name(std::string_view produced, std::uint32_t keysym);

// The first layout (xkb group) of `keymap` whose first level holds every Latin letter a to z:
// the one whose letters stand in when a non-Latin layout is active. Nothing when no layout is
// Latin.
std::optional<std::uint32_t> latin_layout(xkb_keymap* keymap);

// The name the key `keycode` (an xkb code) has in `latin` under the modifiers of `state`,
// named as key_name names keys. Empty when there is no Latin layout or the key is already
// read in it: on Latin layouts (Dvorak, AZERTY, ...) keys keep their own names only.
std::string latin_key_name(xkb_state* state, std::optional<std::uint32_t> latin,
                           std::uint32_t keycode);

// Shift, Control and Alt as `state` holds them now (effective: depressed, latched or locked).
KeyModifiers held_modifiers(xkb_state* state);

// The name the key `keycode` has on the first level of its current layout: what it is called
// without Shift or any other modifier, named as key_name names keys.
std::string plain_key_name(xkb_state* state, std::uint32_t keycode);

}  // namespace tarvik
