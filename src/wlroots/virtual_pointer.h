// The wlroots virtual pointer (zwlr_virtual_pointer_v1): a pointer device of the daemon's seat,
// made anew for each seat and output layout.
#pragma once

#include "wayland/pointer_device.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace tarvik {

class VirtualPointer final : public PointerDevice {
 public:
  // `manager` is owned from here on.
  explicit VirtualPointer(zwlr_virtual_pointer_manager_v1* manager) : manager_(manager) {}
  ~VirtualPointer() override;
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  std::string_view log_name() const override { return "virtual_pointer"; }
  // False without a seat: the pointer is made per seat.
  bool create(wl_seat* seat) override;
  void destroy() override;
  bool ready() const override { return pointer_ != nullptr; }

  void warp(std::int64_t x, std::int64_t y, const AbsoluteMotion& motion) override;
  void move(double dx, double dy) override;
  void button(std::uint32_t time, std::uint32_t code, bool pressed) override;
  void scroll(ScrollDirection direction, double step) override;

 private:
  zwlr_virtual_pointer_manager_v1* manager_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

// The virtual pointer manager at the version this daemon speaks.
std::expected<std::unique_ptr<PointerDevice>, std::string> bind_virtual_pointer(
    GlobalList& globals);

}  // namespace tarvik
