// What a pointer does: its buttons, the directions it scrolls in, and the keyboard modifiers a
// click may hold.
#pragma once

namespace tarvik {

enum class PointerButton { Left, Middle, Right };

enum class ScrollDirection { Up, Down, Left, Right };

// The modifiers that change what a click means to an application: Shift extends a selection,
// Control adds to one, Alt is the toolkits' alternative action.
struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool any() const { return shift || control || alt; }
  bool operator==(const KeyModifiers&) const = default;
};

}  // namespace tarvik
