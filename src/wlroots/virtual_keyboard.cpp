#include "wlroots/virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "ipc/socket_path.h"
#include "logging/log.h"
#include "logging/utf8.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

std::uint32_t mask_of(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  if (index == XKB_MOD_INVALID || index >= 32) return 0;
  return std::uint32_t{1} << index;
}

// The keymap as the text the protocol carries, in a memory file; -1 on failure.
int keymap_file(xkb_keymap* keymap, std::uint32_t& size) {
  std::unique_ptr<char, decltype(&std::free)> text(
      xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
  if (!text) return -1;
  const std::size_t length = std::strlen(text.get()) + 1;
  const int fd = memfd_create("tarvik-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd, text.get() + written, length - written);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  size = static_cast<std::uint32_t>(length);
  return fd;
}

}  // namespace

std::uint32_t ModifierMasks::mask(const KeyModifiers& modifiers) const {
  return (modifiers.shift ? shift : 0) | (modifiers.control ? control : 0) |
         (modifiers.alt ? alt : 0);
}

ModifierMasks modifier_masks(xkb_keymap* keymap) {
  return {mask_of(keymap, XKB_MOD_NAME_SHIFT), mask_of(keymap, XKB_MOD_NAME_CTRL),
          mask_of(keymap, XKB_MOD_NAME_ALT)};
}

std::string held_modifiers_marker_path() {
  std::string path = resolve_socket_path().value_or("");
  if (path.empty()) return path;
  constexpr std::string_view kSocketEnd = ".sock";
  if (path.ends_with(kSocketEnd)) path.resize(path.size() - kSocketEnd.size());
  return path + ".held-modifiers";
}

VirtualKeyboard::VirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager, std::string marker)
    : manager_(manager), marker_(std::move(marker)) {}

VirtualKeyboard::~VirtualKeyboard() {
  destroy();
  if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
}

bool VirtualKeyboard::plug_in(wl_seat* seat) {
  // The marker comes first: once a modifier can reach the compositor, a killed daemon must
  // have left it. Without it the click goes ahead; only the safety net after a kill is lost.
  // A stand-in is marked too: a daemon killed during a grab leaves the seat without its
  // current keyboard, which the next daemon must know before its first grab.
  if (!marker_.empty()) {
    const int marker = open(marker_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker < 0) {
      TARVIK_LOG(Warn, kTarget, "cannot mark modifiers as held in {}: {}",
                 logging::lossy_utf8(marker_),
                 std::strerror(errno));
    } else {
      close(marker);
    }
  }
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap =
      context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  std::uint32_t size = 0;
  const int fd = keymap ? keymap_file(keymap, size) : -1;
  if (fd >= 0) {
    masks_ = modifier_masks(keymap);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
  }
  if (keymap) xkb_keymap_unref(keymap);
  if (context) xkb_context_unref(context);
  return keyboard_ != nullptr;
}

void VirtualKeyboard::destroy() {
  if (!keyboard_) return;
  zwp_virtual_keyboard_v1_destroy(keyboard_);
  keyboard_ = nullptr;
  standing_in_ = false;
  unplugged_once_ = true;
}

bool VirtualKeyboard::stand_in_for_grab(wl_seat* seat) {
  if (!unplugged_once_ || keyboard_ || !manager_ || !seat) return false;
  if (!plug_in(seat)) return false;
  // Sway makes a keyboard current when it sends something; nothing held is what it sends.
  zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  standing_in_ = true;
  TARVIK_LOG(Debug, kTarget, "virtual keyboard standing in as the seat's keyboard for a grab");
  return true;
}

bool VirtualKeyboard::end_stand_in() {
  if (!standing_in_) return false;
  destroy();
  return true;
}

void VirtualKeyboard::release_sent() {
  if (keyboard_ || marker_.empty()) return;
  if (unlink(marker_.c_str()) != 0 && errno != ENOENT) {
    TARVIK_LOG(Warn, kTarget, "cannot remove the held-modifiers marker {}: {}",
               logging::lossy_utf8(marker_),
               std::strerror(errno));
  }
}

bool VirtualKeyboard::release_orphaned(wl_seat* seat) {
  if (marker_.empty() || access(marker_.c_str(), F_OK) != 0) return false;
  if (!manager_ || !seat) {
    TARVIK_LOG(Warn, kTarget, "an earlier daemon may have left modifiers held; {}",
               kNoVirtualKeyboard);
    return false;
  }
  if (auto released = set_modifiers(seat, KeyModifiers{}); !released) {
    TARVIK_LOG(Warn, kTarget, "cannot release modifiers at start-up: {}", released.error());
    return false;
  }
  TARVIK_LOG(Info, kTarget, "released the modifiers an earlier daemon left held");
  return true;
}

Status VirtualKeyboard::set_modifiers(wl_seat* seat, const KeyModifiers& modifiers) {
  if (!manager_ || !seat) return std::unexpected(std::string(kNoVirtualKeyboard));
  if (!keyboard_ && !plug_in(seat)) {
    return std::unexpected(std::string("cannot build a keymap for the virtual keyboard"));
  }
  zwp_virtual_keyboard_v1_modifiers(keyboard_, masks_.mask(modifiers), 0, 0, 0);
  // Held through a stand-in, it is theirs now: their release unplugs it.
  standing_in_ = false;
  if (!modifiers.any()) destroy();
  return {};
}

}  // namespace tarvik
