#include "wayland/key_name.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <string>

namespace tarvik {
namespace {

struct KeyNameCase {
  const char* what;
  std::string produced;
  std::uint32_t keysym;
  std::string expected;
};

class KeyNameTest : public ::testing::TestWithParam<KeyNameCase> {};

TEST_P(KeyNameTest, NamesTheKey) {
  const KeyNameCase& c = GetParam();
  EXPECT_EQ(key_name(c.produced, c.keysym), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNameTest,
    ::testing::Values(
        KeyNameCase{"plain letter", "a", XKB_KEY_a, "a"},
        KeyNameCase{"shifted letter", "A", XKB_KEY_A, "A"},
        KeyNameCase{"two-byte character", "\xc3\xa9", XKB_KEY_eacute, "\xc3\xa9"},
        KeyNameCase{"four-byte character", "\xf0\x9f\x98\x80", 0x0101F600, "\xf0\x9f\x98\x80"},
        KeyNameCase{"digit", "1", XKB_KEY_1, "1"},
        KeyNameCase{"space is white space", " ", XKB_KEY_space, "space"},
        KeyNameCase{"return produces a carriage return", "\r", XKB_KEY_Return, "Return"},
        KeyNameCase{"escape produces a control character", "\x1b", XKB_KEY_Escape, "Escape"},
        KeyNameCase{"backspace", "\x08", XKB_KEY_BackSpace, "BackSpace"},
        KeyNameCase{"tab", "\t", XKB_KEY_Tab, "Tab"},
        KeyNameCase{"delete is a control character", "\x7f", XKB_KEY_Delete, "Delete"},
        KeyNameCase{"C1 control character", "\xc2\x85", XKB_KEY_a, "a"},
        KeyNameCase{"no-break space", "\xc2\xa0", XKB_KEY_nobreakspace, "nobreakspace"},
        KeyNameCase{"ideographic space", "\xe3\x80\x80", XKB_KEY_a, "a"},
        KeyNameCase{"narrow no-break space", "\xe2\x80\xaf", XKB_KEY_b, "b"},
        KeyNameCase{"compose result of two characters", "ab", XKB_KEY_Multi_key, "Multi_key"},
        KeyNameCase{"no text", "", XKB_KEY_F1, "F1"},
        KeyNameCase{"no text, shift", "", XKB_KEY_Shift_L, "Shift_L"},
        KeyNameCase{"malformed text", "\xc3", XKB_KEY_a, "a"},
        KeyNameCase{"overlong encoding", "\xc0\xaf", XKB_KEY_slash, "slash"},
        KeyNameCase{"surrogate encoding", "\xed\xa0\x80", XKB_KEY_a, "a"},
        KeyNameCase{"unnamed keysym", "", 0x00001234, ""},
        KeyNameCase{"unnamed Unicode keysym", "", 0x0110FFFD, ""},
        KeyNameCase{"no keysym", "", XKB_KEY_NoSymbol, ""},
        KeyNameCase{"keysym past the valid range", "", 0x20000000, ""}));

// ---- The Latin fallback ----------------------------------------------------------------------

namespace latin {

struct XkbKeymap {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  XkbKeymap(const char* layout, const char* variant) {
    context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) state = xkb_state_new(keymap);
  }
  ~XkbKeymap() {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }
  XkbKeymap(const XkbKeymap&) = delete;
  XkbKeymap& operator=(const XkbKeymap&) = delete;

  void lock_group(std::uint32_t group, bool shift) {
    const xkb_mod_mask_t mods =
        shift ? 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT) : 0;
    xkb_state_update_mask(state, mods, 0, 0, 0, 0, group);
  }
  std::string own_name(std::uint32_t keycode) const {
    char text[16] = {};
    xkb_state_key_get_utf8(state, keycode, text, sizeof text);
    return key_name(text, xkb_state_key_get_one_sym(state, keycode));
  }
};

// Evdev key codes as xkb codes.
constexpr std::uint32_t kA = 30 + 8;
constexpr std::uint32_t kS = 31 + 8;
constexpr std::uint32_t kQ = 16 + 8;
constexpr std::uint32_t kEscape = 1 + 8;

TEST(LatinFallback, NonLatinLayoutsFallBackToTheFirstLatinLayoutAndLatinOnesNever) {
  struct Case {
    const char* layout;
    const char* variant;
    std::uint32_t group;  // the locked group
    bool shift;
    std::uint32_t keycode;
    std::optional<std::uint32_t> latin;
    std::string own;       // the key's own name, unchanged by the fallback
    std::string fallback;  // latin_key_name
  };
  const Case cases[] = {
      {"us,ru", ",", 1, false, kA, 0, "ф", "a"},
      {"us,ru", ",", 1, false, kS, 0, "ы", "s"},
      {"us,ru", ",", 1, true, kA, 0, "Ф", "A"},
      {"us,ru", ",", 1, false, kEscape, 0, "Escape", ""},
      {"us,ru", ",", 0, false, kA, 0, "a", ""},
      {"ru,us", ",", 0, false, kA, 1, "ф", "a"},
      // The Latin layout's own letters, not the physical positions: AZERTY's A is on Q.
      {"ru,fr", ",", 0, false, kQ, 1, "й", "a"},
      {"us", "dvorak", 0, false, kS, 0, "o", ""},
      {"fr", "", 0, false, kQ, 0, "a", ""},
      {"ru", "", 0, false, kA, std::nullopt, "ф", ""},
      {"gr", "", 0, false, kA, std::nullopt, "α", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ") group " + std::to_string(c.group));
    XkbKeymap xkb(c.layout, c.variant);
    ASSERT_NE(xkb.state, nullptr);
    xkb.lock_group(c.group, c.shift);
    const auto latin = latin_layout(xkb.keymap);
    EXPECT_EQ(latin, c.latin);
    EXPECT_EQ(xkb.own_name(c.keycode), c.own);
    EXPECT_EQ(latin_key_name(xkb.state, latin, c.keycode), c.fallback);
  }
}

}  // namespace latin

}  // namespace
}  // namespace tarvik
