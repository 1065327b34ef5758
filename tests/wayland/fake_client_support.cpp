#include "wayland/fake_client.h"

#include <wayland-client.h>

namespace tarvik::fake {

FakeClient::FakeClient() {
  auto connected = connect_display();
  if (!connected) return;
  display_ = std::move(*connected);
  registry_ = wl_display_get_registry(display_.get());
  auto globals = std::make_unique<GlobalList>(registry_);
  if (wl_display_roundtrip(display_.get()) >= 0) globals_ = std::move(globals);
}

FakeClient::~FakeClient() {
  if (seat_) wl_seat_destroy(seat_);
  globals_.reset();
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_roundtrip(display_.get());
}

wl_seat* FakeClient::bind_seat() {
  for (const GlobalEntry& entry : globals_->entries()) {
    if (entry.interface == "wl_seat") {
      seat_ = static_cast<wl_seat*>(globals_->bind_entry(entry, &wl_seat_interface, 8));
      break;
    }
  }
  return seat_;
}

bool FakeClient::roundtrip() { return wl_display_roundtrip(display_.get()) >= 0; }

}  // namespace tarvik::fake
