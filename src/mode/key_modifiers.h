// The modifiers that change what a click means to an application: Shift extends a selection,
// Control adds to one, Alt is the toolkits' alternative action.
#pragma once

namespace tarvik {

struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool any() const { return shift || control || alt; }
  bool operator==(const KeyModifiers&) const = default;
};

}  // namespace tarvik
