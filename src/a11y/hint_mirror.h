// What the last hint queries found, window by window, so that asking again about a window
// that has not changed costs no round trip to its application.
//
// A window's part holds while the compositor shows the same window at the same place under the
// same title, and its application has sent no event since the part was read. Events come from
// the accessibility bus (children, state and bounds changes, window events): any one from an
// application drops all of that application's parts. Scrolling often emits nothing, so a part
// is never trusted alone: the source asks the applications again at once, and what it found
// first counts only once the fresh answer agrees. Pure: the source feeds it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/placement.h"
#include "core/window.h"

namespace tarvik {

// One window's controls as its application reported them, with what placing them needs.
struct MirrorPart {
  Window window;
  std::string application;  // the application's connection on the accessibility bus
  std::vector<FoundElement> elements;  // window coordinates, sub-areas already resolved
  LayoutPoint origin;
};

class HintMirror {
 public:
  // The part of `window`, if it still holds.
  const MirrorPart* find(const Window& window) const;
  // Replaces the part of the same window. Beyond `capacity` parts the oldest goes, so the
  // parts of closed windows do not stay for the daemon's life.
  void store(MirrorPart part);
  // An event from `application`: every part of it goes, or with `object`, only the parts that
  // hold that object. Returns how many went.
  std::size_t forget(std::string_view application, std::optional<std::string_view> object = {});
  // A bounds event that says where an object is now: false when the object's last bounds event
  // said the same. Toolkits repeat them without a change (GTK 3 for a menu bar's entries each
  // time the window loses or takes the keyboard), and those move nothing.
  bool bounds_moved(std::string_view application, std::string_view object, const Extents& now);
  void clear() {
    parts_.clear();
    bounds_.clear();
  }

  std::size_t size() const { return parts_.size(); }
  // Whether some part is of `application`; the applications with parts, each once.
  bool holds(std::string_view application) const;
  std::vector<std::string> applications() const;
  // The bytes the parts hold, roughly: for the log, so the mirror's cost can be read off.
  std::size_t bytes() const;

  static constexpr std::size_t capacity = 32;

 private:
  std::vector<MirrorPart> parts_;
  // The last bounds event of each object, by application and path; emptied when it grows
  // past `bounds_capacity` (an animation), which costs one forgotten window at most.
  std::map<std::string, Extents, std::less<>> bounds_;

 public:
  static constexpr std::size_t bounds_capacity = 4096;
};

// What an accessibility event says of the controls: `member` is the signal's (such as
// "StateChanged" or "Activate"), `detail` its first argument (the state's name for
// StateChanged).
enum class EventReach {
  // Nothing a label depends on: focus and activation, which change at every request as the
  // overlay takes the keyboard from the window and gives it back.
  None,
  // Only the object itself: a control turned insensitive loses its label, one that moved
  // its place. Applications flip the sensitivity of hidden menu items whenever they lose the
  // keyboard (Mousepad's edit actions); a control that turned sensitive is found by the check
  // that follows every remembered answer.
  Object,
  // Anything in the application may have moved, appeared or gone.
  Application,
};
EventReach event_reach(std::string_view member, std::string_view detail);

// Whether the compositor still shows `now` as it showed `then`: the same window, place, size
// and title (focus alone changes nothing the controls depend on).
bool same_window(const Window& then, const Window& now);

}  // namespace tarvik
