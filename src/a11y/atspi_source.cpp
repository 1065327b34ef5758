#include "a11y/atspi_source.h"

#include <algorithm>
#include <utility>

#include "a11y/hint_query_run.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

}  // namespace

AtspiHintSource::AtspiHintSource(EventLoop& loop, ListWindows list_windows, WalkLimits limits)
    : loop_(loop), list_windows_(std::move(list_windows)), limits_(limits), bus_(loop) {
  bus_.set_on_broken([this] {
    known_.clear();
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

void AtspiHintSource::prepare(bool switch_on) {
  bus_.switch_on(switch_on);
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
  auto windows = list_windows_(query.output.name);
  if (!windows) {
    answer_later(std::move(done), HintResult{{}, windows.error()});
    return;
  }
  if (query.scope == HintScope::Window) {
    std::erase_if(*windows, [](const SwayWindow& w) { return !w.focused; });
  }
  if (windows->empty()) {
    answer_later(std::move(done),
                 HintResult{{}, query.scope == HintScope::Window ? "no focused window"
                                                                 : "no window on the output"});
    return;
  }
  const LayoutRect output{query.output.x, query.output.y, query.output.width,
                          query.output.height};
  const std::uint64_t generation = generation_;
  // Holds the query until the bus is there; the deadline counts from now.
  auto pending = std::make_shared<std::pair<std::vector<SwayWindow>, Done>>(std::move(*windows),
                                                                             std::move(done));
  auto deadline = loop_.add_timer(
      query.deadline, [this, life = std::weak_ptr<int>(life_), generation, pending] {
        if (!life.lock() || generation != generation_) return EventLoop::Result{};
        if (run_) {
          run_->expire();
        } else if (pending->second) {
          // Still waiting for the bus itself.
          bus_.abandon();
          Done done = std::move(pending->second);
          ++generation_;
          done(HintResult{{}, "every application past the deadline"});
        }
        return EventLoop::Result{};
      });
  if (deadline) deadline_ = *deadline;
  bus_.connect([this, generation, pending, output](BusConnection* bus, const std::string& why) {
    if (generation != generation_ || !pending->second) return;
    if (bus == nullptr) {
      TARVIK_LOG(Info, log_target, "no accessibility bus: {}", why);
      Done done = std::move(pending->second);
      ++generation_;
      // Nothing can tell which windows have controls: all of them are looked at.
      done(HintResult{{}, "no accessibility", {Rect{0, 0, static_cast<std::uint32_t>(output.width),
                                                     static_cast<std::uint32_t>(output.height)}}});
      return;
    }
    Done done = std::move(pending->second);
    run_ = std::make_unique<HintQueryRun>(
        *bus, std::move(pending->first), output, known_, limits_,
        [this, generation, done = std::move(done)](HintResult result) mutable {
          if (generation != generation_) return;
          ++generation_;
          if (deadline_) loop_.cancel_timer(*deadline_);
          deadline_.reset();
          // The run is in the middle of its own call here: it goes once this one is over.
          (void)loop_.add_timer(std::chrono::nanoseconds(0),
                                [old = std::shared_ptr<HintQueryRun>(std::move(run_))] {
                                  return EventLoop::Result{};
                                });
          done(std::move(result));
        });
    run_->begin();
  });
}

}  // namespace tarvik
