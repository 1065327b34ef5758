#include "a11y/bus_connection.h"

#include <poll.h>

#include <cstring>
#include <utility>

#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

std::string bus_error_text(int error) { return std::strerror(error < 0 ? -error : error); }

struct PendingReply {
  BusConnection::Reply reply;
};

int on_reply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingReply*>(userdata);
  if (sd_bus_message_is_method_error(message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    TARVIK_LOG(Trace, log_target, "call failed error={}",
               error != nullptr && error->name != nullptr ? error->name : "unknown");
    pending->reply(nullptr);
  } else {
    pending->reply(message);
  }
  return 0;
}

void destroy_pending(void* userdata) { delete static_cast<PendingReply*>(userdata); }

std::uint32_t loop_interest(int poll_events) {
  std::uint32_t interest = 0;
  if (poll_events & POLLIN) interest |= EventLoop::readable;
  if (poll_events & POLLOUT) interest |= EventLoop::writable;
  return interest;
}

}  // namespace

std::expected<std::unique_ptr<BusConnection>, std::string> BusConnection::open(
    EventLoop& loop, std::string_view address, std::function<void()> on_broken) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_user(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, std::string(address).c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return std::unexpected(bus_error_text(r));
  }
  std::unique_ptr<BusConnection> connection(new BusConnection(loop, bus, std::move(on_broken)));
  const int fd = sd_bus_get_fd(bus);
  if (fd < 0) return std::unexpected(bus_error_text(fd));
  auto source = loop.add_fd(fd, EventLoop::readable, [raw = connection.get()](std::uint32_t) {
    raw->process();
    return EventLoop::Result{};
  });
  if (!source) return std::unexpected(source.error().message());
  connection->source_ = *source;
  connection->interest_ = EventLoop::readable;
  // Output queued by calls made since the last wait is written when the descriptor takes it.
  connection->hook_ = loop.add_before_wait([raw = connection.get()] {
    if (raw->broken_) return EventLoop::Result{};
    const int events = sd_bus_get_events(raw->bus_);
    if (events < 0) {
      raw->fail(events);
      return EventLoop::Result{};
    }
    const std::uint32_t interest = loop_interest(events) | EventLoop::readable;
    if (interest != raw->interest_) {
      if (auto ok = raw->loop_.modify_fd(raw->source_, interest); !ok) {
        raw->fail(-EIO);
        return EventLoop::Result{};
      }
      raw->interest_ = interest;
    }
    return EventLoop::Result{};
  });
  return connection;
}

BusConnection::BusConnection(EventLoop& loop, sd_bus* bus, std::function<void()> on_broken)
    : loop_(loop), bus_(bus), on_broken_(std::move(on_broken)) {}

BusConnection::~BusConnection() {
  if (hook_ != 0) loop_.remove_hook(hook_);
  if (source_ != 0) loop_.remove_fd(source_);
  // Never flushes: a peer that reads nothing must not hold up the daemon.
  sd_bus_close_unref(bus_);
}

BusSlot BusConnection::call(const MethodCall& method, const Append& append, Reply reply) {
  auto fail_later = [&](int error) {
    TARVIK_LOG(Debug, log_target, "cannot call {}.{} on {}: {}", method.interface, method.member,
               method.destination, bus_error_text(error));
    // Reported from the loop like any reply, never from inside the caller's call.
    (void)loop_.add_timer(std::chrono::nanoseconds(0), [reply = std::move(reply)]() mutable {
      reply(nullptr);
      return EventLoop::Result{};
    });
    return BusSlot{};
  };
  if (broken_) return fail_later(-ENOTCONN);
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &message, method.destination.c_str(),
                                         method.path.c_str(), method.interface, method.member);
  if (r >= 0 && append) r = append(message);
  if (r < 0) {
    sd_bus_message_unref(message);
    return fail_later(r);
  }
  auto* pending = new PendingReply{std::move(reply)};
  sd_bus_slot* slot = nullptr;
  // No timeout of sd-bus's own: the caller's deadline decides, by dropping the slot.
  r = sd_bus_call_async(bus_, &slot, message, on_reply, pending, UINT64_MAX);
  sd_bus_message_unref(message);
  if (r < 0) {
    Reply failed = std::move(pending->reply);
    delete pending;
    reply = std::move(failed);
    return fail_later(r);
  }
  sd_bus_slot_set_destroy_callback(slot, destroy_pending);
  return BusSlot(slot);
}

BusSlot BusConnection::watch(const std::string& rule, Reply signal) {
  if (broken_) return BusSlot{};
  auto* pending = new PendingReply{std::move(signal)};
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_add_match_async(
      bus_, &slot, rule.c_str(),
      [](sd_bus_message* message, void* userdata, sd_bus_error*) {
        static_cast<PendingReply*>(userdata)->reply(message);
        return 0;
      },
      nullptr, pending);
  if (r < 0) {
    delete pending;
    TARVIK_LOG(Debug, log_target, "cannot watch {}: {}", rule, bus_error_text(r));
    return BusSlot{};
  }
  sd_bus_slot_set_destroy_callback(slot, destroy_pending);
  return BusSlot(slot);
}

void BusConnection::process() {
  if (broken_) return;
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      fail(r);
      return;
    }
    if (r == 0) return;
  }
}

void BusConnection::fail(int error) {
  if (broken_) return;
  broken_ = true;
  TARVIK_LOG(Info, log_target, "accessibility connection lost: {}", bus_error_text(error));
  loop_.remove_fd(source_);
  source_ = 0;
  if (on_broken_) on_broken_();
}

}  // namespace tarvik
