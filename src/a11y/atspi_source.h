// The hint source of the daemon: the controls of the windows on an output, asked of their
// applications over the session's accessibility bus (AT-SPI 2).
//
// A query lists the windows in scope from the compositor's tree, finds each window's
// application among the accessibility bus's applications by process id and its frame by title
// or size, and collects the frame's controls: with one Collection.GetMatches per rule where
// the application offers it (GTK 3, Qt's bridge, browsers), or with a walk of the tree bounded
// in nodes and depth (GTK 4). Every call is asynchronous on the daemon's loop (see
// bus_connection.h), all windows are asked at once, and the deadline ends the query with the
// windows that answered: a stopped application costs the others nothing but the wait.
//
// With the mirror on (hint_mirror.h), windows whose part still holds are answered from it at
// once, and the same windows are asked again straight after: the first answer is provisional
// and the second final.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "a11y/accessibility_bus.h"
#include "a11y/hint_mirror.h"
#include "a11y/hint_query_run.h"
#include "desktop/hint_source.h"
#include "desktop/window_source.h"
#include "ipc/event_loop.h"

namespace tarvik {

class HintQueryRun;

struct WalkLimits {
  std::size_t nodes_per_window = 3000;
  std::size_t depth = 40;
  // Off walks every application's tree, even where Collection would answer (for comparison).
  bool use_collection = true;
  // Off walks the tree node by node even where the application keeps a cache of it.
  bool use_cache = true;
};

class AtspiHintSource final : public HintSource {
 public:
  // `windows` tells what is shown on an output; without it (a desktop that does not tell where
  // windows are) every query answers that there is no window tree.
  AtspiHintSource(EventLoop& loop, desktop::WindowSource* windows, WalkLimits limits = {});
  ~AtspiHintSource() override;

  void start(const HintQuery& query, Done done) override;
  void cancel() override;
  void prepare(const HintSourceSettings& settings) override;

  const HintMirror& mirror() const { return mirror_; }

 private:
  using SharedDone = std::shared_ptr<Done>;
  void answer_later(Done done, HintResult result);
  // Asks about `windows`, from the mirror where `remember` and a part holds.
  void launch(std::vector<Window> windows, const LayoutRect& output,
              std::chrono::milliseconds deadline, bool remember, SharedDone done);
  // Listens to the applications' events on `bus`, once per connection.
  void watch(BusConnection& bus);
  void stop_watching();
  void listen_to_remembered();
  void forget_sender(sd_bus_message* signal);

  EventLoop& loop_;
  desktop::WindowSource* windows_;
  WalkLimits limits_;
  AccessibilityBus bus_;
  // Process ids and toolkits of the accessibility bus's connections.
  KnownApplications known_;
  std::unique_ptr<HintQueryRun> run_;
  std::function<void()> bare_found_;  // the running query's, see HintQuery
  HintMirror mirror_;
  bool mirror_on_ = false;
  BusConnection* watched_ = nullptr;
  std::vector<BusSlot> watches_;
  // The event matches of each application that has remembered windows.
  std::map<std::string, std::vector<BusSlot>> listening_;
  std::uint64_t generation_ = 0;
  std::optional<EventLoop::TimerId> deadline_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tarvik
