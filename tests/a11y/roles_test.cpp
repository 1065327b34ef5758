#include "a11y/roles.h"

#include <gtest/gtest.h>

namespace tarvik::atspi {
namespace {

const StateSet shown = StateSet{}.with(Visible).with(Showing).with(Sensitive);

TEST(Actionable, ControlsAreKeptWhenShownAndSensitive) {
  struct Case {
    const char* name;
    std::uint32_t role;
    StateSet states;
    bool has_action;
    bool need_showing;
    bool expected;
  };
  const Case cases[] = {
      {"push button", PushButton, shown, false, true, true},
      {"check box", CheckBox, shown, false, true, true},
      {"link", Link, shown, false, true, true},
      {"password text", PasswordText, shown, false, true, true},
      {"tree item", TreeItem, shown, false, true, true},
      {"page tab", PageTab, shown, false, true, true},
      {"spin button", SpinButton, shown, false, true, true},
      {"menu of a menu bar (File, Edit ...)", Menu, shown, false, true, true},
      {"menu of a closed menu", Menu, StateSet{}.with(Visible).with(Sensitive), false, true,
       false},
      {"menu bar", MenuBar, shown.with(Focusable), false, true, false},
      {"not visible", PushButton, StateSet{}.with(Showing).with(Sensitive), false, true, false},
      {"not showing where the toolkit reports it", PushButton,
       StateSet{}.with(Visible).with(Sensitive), false, true, false},
      {"not showing where the toolkit never reports it", PushButton,
       StateSet{}.with(Visible).with(Sensitive), false, false, true},
      {"insensitive (a disabled button)", PushButton, StateSet{}.with(Visible).with(Showing),
       false, true, false},
      {"defunct", PushButton, shown.with(Defunct), false, true, false},
      {"label with an action", Label, shown, true, true, false},
      {"focusable panel", Panel, shown.with(Focusable), true, true, false},
      {"focusable document", DocumentWeb, shown.with(Focusable), false, true, false},
      {"frame", Frame, shown, true, true, false},
      {"unknown role that takes the focus", 200, shown.with(Focusable), false, true, true},
      {"unknown role with an action", 200, shown, true, true, true},
      {"unknown role, neither", 200, shown, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_actionable(c.role, c.states, c.has_action, c.need_showing), c.expected);
  }
}

TEST(Actionable, MatchRuleWordsCarryTheBitsOfTheBus) {
  // State 30 (visible) in the low word, a state above 31 in the high one.
  EXPECT_EQ(state_words(StateSet{}.with(Visible).with(static_cast<State>(33))),
            (std::vector<std::int32_t>{1 << 30, 1 << 1}));
  EXPECT_EQ(StateSet::from_words(0x43000900u, 2u).bits, 0x0000000243000900ull);
  const auto words = control_role_words();
  auto has = [&](std::uint32_t role) {
    return role / 32 < words.size() && ((words[role / 32] >> (role % 32)) & 1);
  };
  for (std::uint32_t role : {PushButton, CheckBox, Text, Link, TreeItem, PushButtonMenu, Menu}) {
    EXPECT_TRUE(has(role)) << role_name(role);
  }
  for (std::uint32_t role : {Label, Panel, Frame, Filler, Image}) {
    EXPECT_FALSE(has(role)) << role_name(role);
  }
}

TEST(Actionable, AnyRolesMakeTheirOwnWords) {
  const std::uint32_t one[] = {RootPane};
  EXPECT_EQ(role_words(one), (std::vector<std::int32_t>{0, 1 << (RootPane - 32)}));
  const std::uint32_t two[] = {MenuBar, PushButton};
  EXPECT_EQ(role_words(two), (std::vector<std::int32_t>{0, (1 << (MenuBar - 32)) | (1 << (PushButton - 32))}));
}

TEST(Actionable, RolesAreNamedAsTheBusNamesThem) {
  EXPECT_EQ(role_name(PushButton), "push button");
  EXPECT_EQ(role_name(Text), "text");
  EXPECT_EQ(role_name(PageTab), "page tab");
  EXPECT_EQ(role_name(1000), "other role");
}

}  // namespace
}  // namespace tarvik::atspi
