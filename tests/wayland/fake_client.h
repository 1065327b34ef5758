// The daemon's end of a connection to the fake compositor, for tests of single protocol
// objects: the display, its registry with the globals read by one roundtrip, and the seat once
// bound. Destroyed in the order a client must: the seat, the globals, the registry, then a last
// roundtrip before the connection closes.
#pragma once

#include <memory>

#include "wayland/connection.h"
#include "wayland/globals.h"

struct wl_registry;
struct wl_seat;

namespace tarvik::fake {

class FakeClient {
 public:
  // Connects to the compositor started last (it handed over WAYLAND_SOCKET) and reads its
  // globals; connected() says whether that worked.
  FakeClient();
  ~FakeClient();
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;

  bool connected() const { return globals_ != nullptr; }
  wl_display* display() const { return display_.get(); }
  GlobalList& globals() { return *globals_; }
  // The first wl_seat, bound at version 8; null without one.
  wl_seat* bind_seat();
  wl_seat* seat() const { return seat_; }
  // Waits until the compositor has taken every request sent; false when the connection failed.
  bool roundtrip();

 private:
  DisplayHandle display_;
  wl_registry* registry_ = nullptr;
  std::unique_ptr<GlobalList> globals_;
  wl_seat* seat_ = nullptr;
};

}  // namespace tarvik::fake
