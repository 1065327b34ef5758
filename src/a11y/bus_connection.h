// One D-Bus connection (sd-bus) served by the daemon's event loop, with asynchronous method
// calls only: the loop never waits for a peer.
//
// Why sd-bus: the daemon is one thread around one epoll loop. sd-bus hands out its descriptor,
// the events it wants and asynchronous calls whose replies it dispatches when asked to process,
// so it slots into that loop as one more descriptor. libatspi answers synchronously and would
// need a worker thread with its own main loop and a queue back; GDBus brings a GLib main
// context to drive beside ours. sd-bus is also the smallest dependency of the three.
//
//   auto bus = BusConnection::open(loop, address, on_broken);
//   auto slot = (*bus)->call({dest, path, "org.a11y.atspi.Accessible", "GetChildren"},
//                            nullptr, [](sd_bus_message* reply) { ... });
//
// A reply handler runs once, from the loop, with the reply or nullptr for an error reply or a
// lost connection; dropping the returned slot before then cancels the call, and its handler
// never runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <systemd/sd-bus.h>

#include "ipc/event_loop.h"

namespace tarvik {

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusSlot = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct MethodCall {
  std::string destination;
  std::string path;
  const char* interface = nullptr;
  const char* member = nullptr;
};

class BusConnection {
 public:
  using Append = std::function<int(sd_bus_message*)>;
  using Reply = std::function<void(sd_bus_message*)>;

  // Connects to `address` ("" for the session bus of this process's environment) and serves
  // the connection from `loop`. The connection is set up in the background: calls made at once
  // are queued until it is. `on_broken` runs (from the loop) when the connection fails later.
  static std::expected<std::unique_ptr<BusConnection>, std::string> open(
      EventLoop& loop, std::string_view address, std::function<void()> on_broken);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Sends one method call; `append` adds its arguments (may be empty). A failure to send is
  // reported as nullptr to `reply` from the loop, like a failed call.
  BusSlot call(const MethodCall& method, const Append& append, Reply reply);
  // Delivers every message that matches `rule` (a D-Bus match rule) to `signal`, from the loop,
  // until the slot is dropped. The rule is added without waiting for the bus's answer; an empty
  // slot means it could not even be sent.
  BusSlot watch(const std::string& rule, Reply signal);

  bool broken() const { return broken_; }

 private:
  BusConnection(EventLoop& loop, sd_bus* bus, std::function<void()> on_broken);
  void process();
  void fail(int error);

  EventLoop& loop_;
  sd_bus* bus_;
  std::function<void()> on_broken_;
  EventLoop::SourceId source_ = 0;
  EventLoop::HookId hook_ = 0;
  std::uint32_t interest_ = 0;
  bool broken_ = false;
};

}  // namespace tarvik
