#include "a11y/hint_mirror.h"

#include <algorithm>
#include <cctype>

namespace tarvik {

EventReach event_reach(std::string_view member, std::string_view detail) {
  // GTK 4 spells the window events in lower case.
  const auto is = [&](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  if (is(member, "Activate") || is(member, "Deactivate")) return EventReach::None;
  // A toolkit moving controls reports each one that moved (GTK 3 and 4 for every allocation
  // that changes; scrolling moves none of them and reports nothing, which the check after a
  // remembered answer is for).
  if (member == "BoundsChanged") return EventReach::Object;
  if (member != "StateChanged") return EventReach::Application;
  if (detail == "sensitive" || detail == "enabled") return EventReach::Object;
  // The states that decide whether a control is there to label. Not "iconified": GTK 3 flips
  // it on its frame when the window loses the keyboard, and whether a window is shown at all
  // is the compositor's to say.
  constexpr std::string_view kept[] = {"showing", "visible", "expanded", "collapsed", "defunct"};
  return std::find(std::begin(kept), std::end(kept), detail) != std::end(kept)
             ? EventReach::Application
             : EventReach::None;
}

bool same_window(const Window& then, const Window& now) {
  return then.id == now.id && then.pid == now.pid && then.title == now.title &&
         then.app_id == now.app_id && then.area == now.area && then.container == now.container &&
         then.floating == now.floating;
}

const MirrorPart* HintMirror::find(const Window& window) const {
  const auto found = std::find_if(parts_.begin(), parts_.end(), [&](const MirrorPart& part) {
    return part.window.id == window.id;
  });
  if (found == parts_.end() || !same_window(found->window, window)) return nullptr;
  return &*found;
}

void HintMirror::store(MirrorPart part) {
  for (FoundElement& element : part.elements) element.relative = false;
  const auto found = std::find_if(parts_.begin(), parts_.end(), [&](const MirrorPart& held) {
    return held.window.id == part.window.id;
  });
  if (found != parts_.end()) parts_.erase(found);
  parts_.push_back(std::move(part));
  if (parts_.size() > capacity) parts_.erase(parts_.begin());
}

std::size_t HintMirror::forget(std::string_view application,
                               std::optional<std::string_view> object) {
  return std::erase_if(parts_, [&](const MirrorPart& part) {
    if (part.application != application) return false;
    if (!object) return true;
    return std::any_of(part.elements.begin(), part.elements.end(),
                       [&](const FoundElement& e) { return e.path == *object; });
  });
}

bool HintMirror::holds(std::string_view application) const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [&](const MirrorPart& part) { return part.application == application; });
}

std::vector<std::string> HintMirror::applications() const {
  std::vector<std::string> names;
  for (const MirrorPart& part : parts_) {
    if (std::find(names.begin(), names.end(), part.application) == names.end()) {
      names.push_back(part.application);
    }
  }
  return names;
}

bool HintMirror::bounds_moved(std::string_view application, std::string_view object,
                              const Extents& now) {
  std::string key;
  key.reserve(application.size() + object.size() + 1);
  key.append(application).append(" ").append(object);
  if (const auto found = bounds_.find(key); found != bounds_.end()) {
    if (found->second == now) return false;
    found->second = now;
    return true;
  }
  if (bounds_.size() >= bounds_capacity) bounds_.clear();
  bounds_.emplace(std::move(key), now);
  return true;
}

std::size_t HintMirror::bytes() const {
  std::size_t total = parts_.capacity() * sizeof(MirrorPart);
  for (const MirrorPart& part : parts_) {
    total += part.window.title.capacity() + part.window.app_id.capacity() +
             part.application.capacity() + part.elements.capacity() * sizeof(FoundElement);
    for (const FoundElement& element : part.elements) {
      total += element.name.capacity() + element.path.capacity();
    }
  }
  // A map node: the key, the value and three pointers and a colour.
  for (const auto& [key, bounds] : bounds_) total += key.capacity() + sizeof(bounds) + 48;
  return total;
}

}  // namespace tarvik
