#include "a11y/atspi_source.h"

#include <algorithm>
#include <utility>

#include "a11y/hint_query_run.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

}  // namespace

AtspiHintSource::AtspiHintSource(EventLoop& loop, desktop::WindowSource* windows,
                                 WalkLimits limits)
    : loop_(loop), windows_(windows), limits_(limits), bus_(loop) {
  bus_.set_on_broken([this] {
    known_.clear();
    mirror_.clear();
    watches_.clear();
    listening_.clear();
    watched_ = nullptr;
    if (run_) run_->lose_bus();
  });
}

AtspiHintSource::~AtspiHintSource() {
  // The running query's calls go before the connections they were made on.
  run_.reset();
}

void AtspiHintSource::answer_later(Done done, HintResult result) {
  const std::uint64_t generation = generation_;
  (void)loop_.add_timer(std::chrono::nanoseconds(0),
                        [this, life = std::weak_ptr<int>(life_), generation,
                         done = std::move(done), result = std::move(result)]() mutable {
                          if (life.lock() && generation == generation_) done(std::move(result));
                          return EventLoop::Result{};
                        });
}

void AtspiHintSource::prepare(const HintSourceSettings& settings) {
  bus_.switch_on(settings.switch_on);
  // What was read under other settings is not trusted; events stop with the mirror.
  mirror_.clear();
  listening_.clear();
  if (!settings.mirror && watched_ != nullptr) stop_watching();
  mirror_on_ = settings.mirror;
}

// The events that tell a window's controls changed. Toolkits send them only while someone has
// registered for them, so each is registered with the registry as well as matched on the bus.
namespace {

struct WatchedEvent {
  const char* registered;  // the registry's event name
  const char* rule;        // the bus's match rule
};

constexpr WatchedEvent watched_events[] = {
    {"object:children-changed",
     "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'"},
    {"object:state-changed",
     "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'"},
    {"object:bounds-changed",
     "type='signal',interface='org.a11y.atspi.Event.Object',member='BoundsChanged'"},
    {"window:", "type='signal',interface='org.a11y.atspi.Event.Window'"},
};

}  // namespace

void AtspiHintSource::watch(BusConnection& bus) {
  if (!mirror_on_ || watched_ == &bus) return;
  watches_.clear();
  listening_.clear();
  watched_ = &bus;
  for (const WatchedEvent& event : watched_events) {
    // The registry keeps the registration until this connection goes; its answer tells
    // nothing the daemon acts on.
    watches_.push_back(bus.call(
        {atspi::registry_name, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
         "RegisterEvent"},
        [name = event.registered](sd_bus_message* m) {
          return sd_bus_message_append(m, "sass", name, 0, "");
        },
        [name = event.registered](sd_bus_message* reply) {
          if (reply == nullptr) TARVIK_LOG(Debug, log_target, "cannot register for {}", name);
        }));
  }
  TARVIK_LOG(Debug, log_target, "registered for the applications' events");
}

// Events are matched only from applications with remembered windows, and only until they have
// all been forgotten: an animated page then wakes the daemon once per request, not at every
// frame, and nothing wakes it while nothing is remembered.
void AtspiHintSource::listen_to_remembered() {
  if (watched_ == nullptr) return;
  std::erase_if(listening_, [&](const auto& entry) { return !mirror_.holds(entry.first); });
  for (const std::string& application : mirror_.applications()) {
    if (listening_.contains(application)) continue;
    std::vector<BusSlot>& slots = listening_[application];
    for (const WatchedEvent& event : watched_events) {
      const std::string rule = fmt::format("{},sender='{}'", event.rule, application);
      if (auto slot = watched_->watch(rule, [this](sd_bus_message* m) { forget_sender(m); })) {
        slots.push_back(std::move(slot));
      }
    }
  }
}

// Toolkits go on sending what someone registered for, so the registrations go too.
void AtspiHintSource::stop_watching() {
  watches_.clear();
  listening_.clear();
  for (const WatchedEvent& event : watched_events) {
    watches_.push_back(watched_->call(
        {atspi::registry_name, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
         "DeregisterEvent"},
        [name = event.registered](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); },
        [](sd_bus_message*) {}));
  }
  watched_ = nullptr;
  TARVIK_LOG(Debug, log_target, "no longer listening to the applications' events");
}

void AtspiHintSource::forget_sender(sd_bus_message* signal) {
  const char* sender = signal != nullptr ? sd_bus_message_get_sender(signal) : nullptr;
  const char* member = signal != nullptr ? sd_bus_message_get_member(signal) : nullptr;
  if (sender == nullptr || member == nullptr) return;
  const char* detail = nullptr;
  if (sd_bus_message_read(signal, "s", &detail) < 0 || detail == nullptr) detail = "";
  const EventReach reach = event_reach(member, detail);
  if (reach == EventReach::None) return;
  if (std::string_view(member) == "BoundsChanged") {
    // Its arguments: detail, two numbers, and the new bounds in a variant.
    std::int32_t d1 = 0;
    std::int32_t d2 = 0;
    Extents now;
    const char* path = sd_bus_message_get_path(signal);
    if (path != nullptr && sd_bus_message_read(signal, "ii", &d1, &d2) >= 0 &&
        sd_bus_message_read(signal, "v", "(iiii)", &now.x, &now.y, &now.width, &now.height) >= 0 &&
        !mirror_.bounds_moved(sender, path, now)) {
      return;
    }
  }
  std::optional<std::string_view> object;
  if (reach == EventReach::Object) {
    const char* path = sd_bus_message_get_path(signal);
    object = path != nullptr ? path : "";
  }
  if (const std::size_t gone = mirror_.forget(sender, object); gone > 0) {
    // Not from inside the match's own call: its slot may go.
    if (!mirror_.holds(sender)) {
      (void)loop_.add_timer(std::chrono::nanoseconds(0),
                            [this, life = std::weak_ptr<int>(life_)] {
                              if (life.lock()) listen_to_remembered();
                              return EventLoop::Result{};
                            });
    }
    const char* path = sd_bus_message_get_path(signal);
    TARVIK_LOG(Debug, log_target, "forgot {} windows of {} after {} {} path={}", gone, sender,
               member, detail, path != nullptr ? path : "");
  }
}

void AtspiHintSource::cancel() {
  ++generation_;
  if (deadline_) loop_.cancel_timer(*deadline_);
  deadline_.reset();
  bus_.abandon();
  if (run_) {
    TARVIK_LOG(Debug, log_target, "hint query cancelled");
    run_.reset();
  }
}

void AtspiHintSource::start(const HintQuery& query, Done done) {
  cancel();
  bare_found_ = query.bare_found;
  auto windows = windows_ != nullptr
                     ? windows_->windows_on(query.output.name)
                     : std::unexpected(std::string(
                           "no window tree: the desktop does not tell where windows are"));
  if (!windows) {
    // Without the windows nothing can be asked or told apart: the whole output is left to the
    // screen image, as without a bus.
    const Rect whole{0, 0, static_cast<std::uint32_t>(query.output.width),
                     static_cast<std::uint32_t>(query.output.height)};
    answer_later(std::move(done), HintResult{{}, windows.error(), {whole}});
    return;
  }
  if (query.scope == HintScope::Window) {
    std::erase_if(*windows, [](const Window& w) { return !w.focused; });
  }
  if (windows->empty()) {
    answer_later(std::move(done),
                 HintResult{{}, query.scope == HintScope::Window ? "no focused window"
                                                                 : "no window on the output"});
    return;
  }
  const LayoutRect output{query.output.x, query.output.y, query.output.width,
                          query.output.height};
  launch(std::move(*windows), output, query.deadline, mirror_on_,
         std::make_shared<Done>(std::move(done)));
}

void AtspiHintSource::launch(std::vector<Window> windows, const LayoutRect& output,
                             std::chrono::milliseconds deadline, bool remember, SharedDone done) {
  const std::uint64_t generation = generation_;
  // Holds the query until the bus is there; the deadline counts from now.
  struct Pending {
    std::vector<Window> windows;
    bool waiting = true;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(windows)});
  auto timer = loop_.add_timer(
      deadline, [this, life = std::weak_ptr<int>(life_), generation, pending, done] {
        if (!life.lock() || generation != generation_) return EventLoop::Result{};
        if (run_) {
          run_->expire();
        } else if (pending->waiting) {
          // Still waiting for the bus itself.
          pending->waiting = false;
          bus_.abandon();
          ++generation_;
          (*done)(HintResult{{}, "every application past the deadline"});
        }
        return EventLoop::Result{};
      });
  if (timer) deadline_ = *timer;
  bus_.connect([this, generation, pending, output, deadline, remember, done](
                   BusConnection* bus, const std::string& why) {
    if (generation != generation_ || !pending->waiting) return;
    pending->waiting = false;
    if (bus == nullptr) {
      TARVIK_LOG(Info, log_target, "no accessibility bus: {}", why);
      ++generation_;
      // Nothing can tell which windows have controls: all of them are looked at.
      (*done)(HintResult{{}, "no accessibility", {Rect{0, 0, static_cast<std::uint32_t>(output.width),
                                                        static_cast<std::uint32_t>(output.height)}}});
      return;
    }
    watch(*bus);
    std::vector<std::optional<MirrorPart>> remembered(pending->windows.size());
    if (remember) {
      for (std::size_t w = 0; w < remembered.size(); ++w) {
        if (const MirrorPart* part = mirror_.find(pending->windows[w])) remembered[w] = *part;
      }
    }
    auto windows = pending->windows;
    run_ = std::make_unique<HintQueryRun>(
        *bus, std::move(pending->windows), output, known_, limits_,
        [this, generation, done, windows = std::move(windows), output,
         deadline](HintResult result) mutable {
          if (generation != generation_) return;
          ++generation_;
          if (deadline_) loop_.cancel_timer(*deadline_);
          deadline_.reset();
          // Only while events keep the mirror current: not after the connection broke.
          if (mirror_on_ && watched_ != nullptr) {
            for (MirrorPart& part : run_->take_parts()) mirror_.store(std::move(part));
            listen_to_remembered();
            TARVIK_LOG(Debug, log_target, "mirror windows={} bytes={}", mirror_.size(),
                       mirror_.bytes());
          }
          // The run is in the middle of its own call here: it goes once this one is over.
          (void)loop_.add_timer(std::chrono::nanoseconds(0),
                                [old = std::shared_ptr<HintQueryRun>(std::move(run_))] {
                                  return EventLoop::Result{};
                                });
          // What was remembered is checked at once, before anyone acts on it. Started first,
          // so that a caller who ends everything from `done` ends this too.
          if (result.provisional) launch(std::move(windows), output, deadline, false, done);
          (*done)(std::move(result));
        },
        std::move(remembered));
    // Only the first run of a query: a check of remembered controls follows a shown result.
    run_->on_bare_found(std::exchange(bare_found_, {}));
    run_->begin();
  });
}

}  // namespace tarvik
