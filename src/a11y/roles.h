// The role and state numbers of AT-SPI 2 (the values its D-Bus interfaces carry) and the rule
// that decides which accessible elements hints label. Pure: no bus here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvik::atspi {

// The roles this module names; an element may carry any other number.
enum Role : std::uint32_t {
  CheckBox = 7,
  CheckMenuItem = 8,
  ComboBox = 11,
  DateEditor = 12,
  Dialog = 16,
  Filler = 20,
  Frame = 23,
  Icon = 26,
  Image = 27,
  InternalFrame = 28,
  Label = 29,
  LayeredPane = 30,
  List = 31,
  ListItem = 32,
  Menu = 33,
  MenuBar = 34,
  MenuItem = 35,
  PageTab = 37,
  PageTabList = 38,
  Panel = 39,
  PasswordText = 40,
  PopupMenu = 41,
  PushButton = 43,
  RadioButton = 44,
  RadioMenuItem = 45,
  RootPane = 46,
  ScrollBar = 48,
  ScrollPane = 49,
  Separator = 50,
  Slider = 51,
  SpinButton = 52,
  SplitPane = 53,
  StatusBar = 54,
  Table = 55,
  TableCell = 56,
  Terminal = 60,
  Text = 61,
  ToggleButton = 62,
  ToolBar = 63,
  Tree = 65,
  TreeTable = 66,
  Viewport = 68,
  Window = 69,
  Header = 71,
  Footer = 72,
  Paragraph = 73,
  Application = 75,
  Entry = 79,
  DocumentFrame = 82,
  Heading = 83,
  Section = 85,
  Form = 87,
  Link = 88,
  TableRow = 90,
  TreeItem = 91,
  DocumentWeb = 95,
  ListBox = 98,
  Grouping = 99,
  Static = 116,
  PushButtonMenu = 129,
};

enum State : std::uint32_t {
  Defunct = 6,
  Focusable = 11,
  Sensitive = 24,
  Showing = 25,
  Visible = 30,
};

// The state set as the bus carries it: two 32-bit words, bit n of the set in word n / 32.
struct StateSet {
  std::uint64_t bits = 0;
  static StateSet from_words(std::uint32_t low, std::uint32_t high) {
    return {std::uint64_t{high} << 32 | low};
  }
  bool has(State state) const { return (bits >> state) & 1; }
  StateSet with(State state) const { return {bits | std::uint64_t{1} << state}; }
};

// What a query asks of every element it labels: visible, showing and sensitive.
inline StateSet shown_states() { return StateSet{}.with(Visible).with(Showing).with(Sensitive); }

// The role's name as AT-SPI spells it ("push button"), or "other role" for a number this
// module does not name.
std::string_view role_name(std::uint32_t role);

// Controls: buttons, boxes, links, menu items, tabs, text fields, items, sliders, spinners.
bool is_control_role(std::uint32_t role);
// Containers, text and decoration: never labelled, even when they can take the focus (a
// focusable document or list would only cover its own controls with one useless label).
bool is_structural_role(std::uint32_t role);
// Controls whose children are parts of them (a button's label), not further controls; a walk
// of the tree need not go below them.
bool is_leaf_control(std::uint32_t role);
// Containers that show a scrolled part of their children.
bool clips_children(std::uint32_t role);
// The entries of a menu (plain, check and radio), as opposed to a menu bar's menus.
bool is_menu_entry(std::uint32_t role);

// Whether an element is labelled: shown (`need_showing`: toolkits that report the showing
// state for every element; GTK 4 reports it only for windows), visible, alive and sensitive,
// and a control, or anything but a structural element that can take the focus or has an action.
bool is_actionable(std::uint32_t role, StateSet states, bool has_action, bool need_showing);

// The control roles as the bit set a Collection match rule carries (32-bit words, role n in
// word n / 32, as many words as the highest role needs).
std::vector<std::int32_t> control_role_words();
// Any roles as such a bit set.
std::vector<std::int32_t> role_words(std::span<const std::uint32_t> roles);
// A state set as the match rule's two words.
std::vector<std::int32_t> state_words(StateSet states);

}  // namespace tarvik::atspi
