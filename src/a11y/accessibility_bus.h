// The session's accessibility bus: its address, asked of org.a11y.Bus on the session bus (or
// taken from AT_SPI_BUS_ADDRESS, as the AT-SPI library does), and one connection to it that
// lasts across queries and is opened again after a failure.
//
// The accessibility switch (org.a11y.Status.IsEnabled) is turned on when it is off, unless the
// configuration says to leave it: GTK builds its tree whatever the switch says, but Qt,
// Chromium/Electron and Firefox expose theirs only while it is on, and Chromium reads it only
// when it starts (see the README). So it is turned on when the daemon starts, before the
// applications the user opens later. It is never turned off, and nothing else is changed
// (ScreenReaderEnabled would start a screen reader on GNOME).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "a11y/bus_connection.h"
#include "ipc/event_loop.h"

namespace tarvik {

class AccessibilityBus {
 public:
  // Runs with the connection, or with nullptr and the reason when there is none.
  using Ready = std::function<void(BusConnection*, const std::string& reason)>;

  explicit AccessibilityBus(EventLoop& loop) : loop_(loop) {}
  ~AccessibilityBus();

  // Calls `ready` from the loop once the connection is there (at once when it already is, but
  // never from inside this call); a later `connect` replaces an earlier waiting one.
  void connect(Ready ready);
  // Forgets a waiting `ready`.
  void abandon() { waiting_ = nullptr; }
  // Called when the connection breaks, to let the user of the connection give up its calls.
  void set_on_broken(std::function<void()> on_broken) { on_broken_ = std::move(on_broken); }
  // Turns the switch on now if it is off (`allowed`), or never again (not `allowed`).
  void switch_on(bool allowed);

 private:
  bool open_session(std::string& reason);
  void open_a11y(const std::string& address);
  void finish(BusConnection* connection, const std::string& reason);
  void switch_on();
  void later(std::function<void()> work);

  EventLoop& loop_;
  std::unique_ptr<BusConnection> session_;
  std::unique_ptr<BusConnection> a11y_;
  std::vector<BusSlot> slots_;
  Ready waiting_;
  std::function<void()> on_broken_;
  bool asking_ = false;
  bool switch_checked_ = false;
  bool switch_allowed_ = true;
  // Timers hold a weak reference: one that fires after this object is gone does nothing.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tarvik
