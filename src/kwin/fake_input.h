// KWin's fake input (org_kde_kwin_fake_input): the pointer device where the compositor offers no
// virtual pointer. KWin grants it to the programs its installed desktop files name.
#pragma once

#include "wayland/pointer_device.h"

struct org_kde_kwin_fake_input;

namespace tarvik {

class FakeInput final : public PointerDevice {
 public:
  // `fake_input` is owned from here on; it asks KWin for the grant at once.
  explicit FakeInput(org_kde_kwin_fake_input* fake_input);
  ~FakeInput() override;
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  std::string_view log_name() const override { return "fake_input"; }
  // Fake input has no seat of its own: KWin has one seat.
  bool create(wl_seat*) override { return true; }
  void destroy() override {}
  bool ready() const override { return true; }

  // KWin places it in the layout's own coordinates.
  void warp(std::int64_t x, std::int64_t y, const AbsoluteMotion& motion) override;
  void move(double dx, double dy) override;
  // Each request is an event by itself: there are no frames to close.
  void button(std::uint32_t time, std::uint32_t code, bool pressed) override;
  void scroll(ScrollDirection direction, double step) override;

 private:
  org_kde_kwin_fake_input* fake_input_;
};

// Fake input at a version with absolute motion (3).
std::expected<std::unique_ptr<PointerDevice>, std::string> bind_fake_input(GlobalList& globals);

}  // namespace tarvik
