#include "a11y/accessibility_bus.h"

#include <cstdlib>
#include <utility>

#include "a11y/atspi_messages.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";
const MethodCall get_address{"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"};

}  // namespace

AccessibilityBus::~AccessibilityBus() {
  // Slots before connections: a slot's handler may reach into this object.
  slots_.clear();
}

void AccessibilityBus::connect(Ready ready) {
  waiting_ = std::move(ready);
  if (a11y_ && !a11y_->broken()) {
    later([this] {
      if (a11y_ && !a11y_->broken()) finish(a11y_.get(), "");
    });
    return;
  }
  a11y_.reset();
  if (asking_) return;
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
    asking_ = true;
    later([this, text = std::string(address)] { open_a11y(text); });
    return;
  }
  if (std::string reason; !open_session(reason)) {
    later([this, reason] { finish(nullptr, reason); });
    return;
  }
  asking_ = true;
  switch_on();
  slots_.push_back(session_->call(get_address, nullptr, [this](sd_bus_message* reply) {
    auto address = atspi::read_string(reply);
    if (!address || address->empty()) {
      asking_ = false;
      finish(nullptr, "no accessibility bus (org.a11y.Bus did not answer)");
      return;
    }
    open_a11y(*address);
  }));
}

bool AccessibilityBus::open_session(std::string& reason) {
  if (session_ && !session_->broken()) return true;
  session_.reset();
  auto session = BusConnection::open(loop_, "", nullptr);
  if (!session) {
    reason = "no session bus: " + session.error();
    return false;
  }
  session_ = std::move(*session);
  return true;
}

void AccessibilityBus::switch_on(bool allowed) {
  switch_allowed_ = allowed;
  if (!allowed) return;
  if (std::string reason; !open_session(reason)) {
    TARVIK_LOG(Debug, log_target, "the accessibility switch stays as it is: {}", reason);
    return;
  }
  switch_checked_ = false;
  switch_on();
}

void AccessibilityBus::later(std::function<void()> work) {
  (void)loop_.add_timer(std::chrono::nanoseconds(0),
                        [life = std::weak_ptr<int>(life_), work = std::move(work)] {
                          if (life.lock()) work();
                          return EventLoop::Result{};
                        });
}

void AccessibilityBus::open_a11y(const std::string& address) {
  asking_ = false;
  auto a11y = BusConnection::open(loop_, address, [this] {
    if (on_broken_) on_broken_();
  });
  if (!a11y) {
    finish(nullptr, "no accessibility bus: " + a11y.error());
    return;
  }
  a11y_ = std::move(*a11y);
  TARVIK_LOG(Debug, log_target, "connected to the accessibility bus address={}", address);
  finish(a11y_.get(), "");
}

void AccessibilityBus::finish(BusConnection* connection, const std::string& reason) {
  if (!waiting_) return;
  Ready ready = std::move(waiting_);
  waiting_ = nullptr;
  ready(connection, reason);
}

void AccessibilityBus::switch_on() {
  if (switch_checked_ || !switch_allowed_) return;
  switch_checked_ = true;
  const MethodCall get{"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get"};
  slots_.push_back(session_->call(
      get, [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.a11y.Status", "IsEnabled"); },
      [this](sd_bus_message* reply) {
        const auto enabled = atspi::read_bool_variant(reply);
        if (!enabled || *enabled || !session_) return;
        const MethodCall set{"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                             "Set"};
        slots_.push_back(session_->call(
            set,
            [](sd_bus_message* m) {
              return sd_bus_message_append(m, "ssv", "org.a11y.Status", "IsEnabled", "b", 1);
            },
            [](sd_bus_message* done) {
              if (done != nullptr) {
                TARVIK_LOG(Info, log_target,
                           "turned the session's accessibility switch on: applications that "
                           "read it expose their controls");
              }
            }));
      }));
}

}  // namespace tarvik
