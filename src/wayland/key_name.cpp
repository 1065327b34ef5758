#include "wayland/key_name.h"

#include <algorithm>
#include <array>
#include <optional>

#include <xkbcommon/xkbcommon.h>

namespace tarvik {
namespace {

// Decodes `text` when it is exactly one well-formed UTF-8 character.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not characters.
  static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return value;
}

bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool all_hex_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

// The keysym's entry in the standard name list. libxkbcommon invents "0x%08x" for keysyms it
// has no name for and "U%04X" for Unicode keysyms without one; neither is a name a user could
// have written from the list, so both count as unnamed. NoSymbol is the absence of a keysym.
std::string standard_keysym_name(std::uint32_t keysym) {
  if (keysym == XKB_KEY_NoSymbol) return {};
  std::array<char, 128> buffer{};
  const int length = xkb_keysym_get_name(keysym, buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  std::string_view name(buffer.data(), static_cast<std::size_t>(length));
  if (name.starts_with("0x")) return {};
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF && name.size() > 1 && name[0] == 'U' &&
      all_hex_digits(name.substr(1))) {
    return {};
  }
  if (name.starts_with("XK_")) name.remove_prefix(3);
  return std::string(name);
}

}  // namespace

std::string key_name(std::string_view produced, std::uint32_t keysym) {
  if (const auto c = single_code_point(produced); c && !is_control(*c) && !is_white_space(*c)) {
    return std::string(produced);
  }
  return standard_keysym_name(keysym);
}

std::optional<std::uint32_t> latin_layout(xkb_keymap* keymap) {
  if (!keymap) return std::nullopt;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    std::array<bool, 26> letters{};
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
      if (layout >= xkb_keymap_num_layouts_for_key(keymap, key)) continue;
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
      for (int i = 0; i < count; ++i) {
        if (syms[i] >= XKB_KEY_a && syms[i] <= XKB_KEY_z) letters[syms[i] - XKB_KEY_a] = true;
      }
    }
    if (std::all_of(letters.begin(), letters.end(), [](bool seen) { return seen; })) {
      return layout;
    }
  }
  return std::nullopt;
}

KeyModifiers held_modifiers(xkb_state* state) {
  const auto active = [state](const char* name) {
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  return {active(XKB_MOD_NAME_SHIFT), active(XKB_MOD_NAME_CTRL), active(XKB_MOD_NAME_ALT)};
}

std::string plain_key_name(xkb_state* state, std::uint32_t keycode) {
  if (!state) return {};
  xkb_keymap* keymap = xkb_state_get_keymap(state);
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
  if (layout == XKB_LAYOUT_INVALID) return {};
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &syms) != 1) return {};
  std::array<char, 8> text{};
  const int written = xkb_keysym_to_utf8(syms[0], text.data(), text.size());
  const std::size_t length = written > 1 ? static_cast<std::size_t>(written - 1) : 0;
  return key_name(std::string_view(text.data(), length), syms[0]);
}

std::string latin_key_name(xkb_state* state, std::optional<std::uint32_t> latin,
                           std::uint32_t keycode) {
  if (!state || !latin) return {};
  xkb_keymap* keymap = xkb_state_get_keymap(state);
  const xkb_layout_index_t active = xkb_state_key_get_layout(state, keycode);
  if (active == XKB_LAYOUT_INVALID || active == *latin) return {};
  if (*latin >= xkb_keymap_num_layouts_for_key(keymap, keycode)) return {};
  const xkb_level_index_t level = xkb_state_key_get_level(state, keycode, *latin);
  if (level == XKB_LEVEL_INVALID) return {};
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, keycode, *latin, level, &syms) != 1) return {};
  std::array<char, 8> text{};
  // The count includes the terminating zero; 0 means the keysym has no text.
  const int written = xkb_keysym_to_utf8(syms[0], text.data(), text.size());
  const std::size_t length = written > 1 ? static_cast<std::size_t>(written - 1) : 0;
  return key_name(std::string_view(text.data(), length), syms[0]);
}

}  // namespace tarvik
