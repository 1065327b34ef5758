// What each toolkit gets wrong about where its controls are, as data: which coordinate type
// to ask for, how to find where the window's content starts inside a frame that counts
// client-side shadows, and which parts report coordinates relative to a sub-area. Every rule
// says where it was seen; a toolkit not named here gets the rules GTK follows. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

// AT-SPI's coordinate types, as Component.GetExtents takes them. On Wayland neither knows the
// window's place on the output: both are relative to the window's own surface.
enum class CoordinateType : std::uint32_t { Screen = 0, Window = 1 };

// Where the content starts inside a frame larger than the area the compositor gives the window.
enum class MarginRule {
  FromChildren,  // where the frame's children begin (GTK: shadows may differ per side)
  Even,          // the spare size split evenly between both sides
};

struct ToolkitRules {
  std::string_view toolkit;  // the rule's name in logs: "GTK 3", "Qt", ...
  CoordinateType coordinates = CoordinateType::Window;
  MarginRule margins = MarginRule::FromChildren;
  // Elements that are not the toolkit's own widgets (no "toolkit" attribute) report their
  // places relative to the root pane they sit in, not to the window.
  bool relative_root_panes = false;
  // Anything that takes the focus is asked for besides the controls by role. Off where every
  // control carries a control role, so the second search would only find containers.
  bool focusable_rule = true;
  // The entries of a pop-up menu report their places relative to the pop-up's own surface,
  // whose place on the output Wayland tells no client: they are left out rather than labelled
  // where they are not.
  bool popup_entries_unplaced = false;
  bool operator==(const ToolkitRules&) const = default;
};

// The rules for an application, from its Application.ToolkitName (and version) and its
// accessible name.
ToolkitRules toolkit_rules(std::string_view toolkit_name, std::string_view application_name);

}  // namespace tarvik
