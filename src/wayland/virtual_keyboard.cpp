#include "wayland/virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace tarvik {

namespace {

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

VirtualKeyboard::VirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager) : manager_(manager) {}

VirtualKeyboard::~VirtualKeyboard() {
  destroy();
  if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
}

bool VirtualKeyboard::plug_in(wl_seat* seat) {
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
}

Status VirtualKeyboard::set_modifiers(wl_seat* seat, const KeyModifiers& modifiers) {
  if (!manager_ || !seat) return std::unexpected(std::string(kNoVirtualKeyboard));
  if (!keyboard_ && !plug_in(seat)) {
    return std::unexpected(std::string("cannot build a keymap for the virtual keyboard"));
  }
  zwp_virtual_keyboard_v1_modifiers(keyboard_, masks_.mask(modifiers), 0, 0, 0);
  if (!modifiers.any()) destroy();
  return {};
}

}  // namespace tarvik
