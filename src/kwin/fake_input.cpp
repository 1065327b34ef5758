#include "kwin/fake_input.h"

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

namespace tarvik {

FakeInput::FakeInput(org_kde_kwin_fake_input* fake_input) : fake_input_(fake_input) {
  // KWin shows the reason to whoever decides on the grant; the grant itself comes from the
  // installed desktop file.
  org_kde_kwin_fake_input_authenticate(fake_input_, "tarvik",
                                       "moves, clicks and scrolls the pointer from the keyboard");
}

FakeInput::~FakeInput() { org_kde_kwin_fake_input_destroy(fake_input_); }

void FakeInput::warp(std::int64_t x, std::int64_t y, const AbsoluteMotion&) {
  org_kde_kwin_fake_input_pointer_motion_absolute(fake_input_,
                                                  wl_fixed_from_double(static_cast<double>(x)),
                                                  wl_fixed_from_double(static_cast<double>(y)));
}

void FakeInput::move(double dx, double dy) {
  org_kde_kwin_fake_input_pointer_motion(fake_input_, wl_fixed_from_double(dx),
                                         wl_fixed_from_double(dy));
}

void FakeInput::button(std::uint32_t, std::uint32_t code, bool pressed) {
  org_kde_kwin_fake_input_button(
      fake_input_, code,
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
}

void FakeInput::scroll(ScrollDirection direction, double step) {
  const ScrollAxis axis = scroll_axis(direction);
  org_kde_kwin_fake_input_axis(fake_input_, axis.axis, wl_fixed_from_double(step * axis.sign));
}

std::expected<std::unique_ptr<PointerDevice>, std::string> bind_fake_input(GlobalList& globals) {
  // Absolute motion came with version 3.
  auto bound = globals.bind(&org_kde_kwin_fake_input_interface, 3, 4);
  if (!bound) return std::unexpected(bound.error());
  return std::make_unique<FakeInput>(static_cast<org_kde_kwin_fake_input*>(*bound));
}

}  // namespace tarvik
