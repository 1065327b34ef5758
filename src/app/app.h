// The daemon's application controller: the single owner of the active mode, the configuration,
// the text renderer, the captures and the desktop. Client requests, key events, capture
// results and timers all end here, one at a time, on the event-loop thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "desktop/hint_source.h"
#include "ipc/command_handler.h"

namespace tarvik {

struct Config;

// The monotonic clock the controller reads for motion and animation; tests drive their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

enum class ModeKind { Idle, Grid, Mouse, Scroll };

class App final : public CommandHandler, public DesktopEvents {
 public:
  // Takes ownership of the desktop and registers itself as its event sink. Fails with the text
  // the daemon reports (missing shortcut inhibition, an unusable embedded font). An empty clock
  // means std::chrono::steady_clock.
  static std::expected<std::unique_ptr<App>, std::string> create(
      std::unique_ptr<Desktop> desktop, Config config,
      std::optional<std::string> config_path, MonotonicClock clock = {});

  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // CommandHandler: one client request; on failure the caller cancels, then answers. Hints
  // answer later, so they come only through start_command.
  std::expected<std::string, std::string> handle_command(const Command& command) override;
  // Any request ends a hint query still waiting for the applications; hints answer once their
  // labels (or the grid instead) are shown.
  void start_command(const Command& command, CommandAnswer answer) override;
  // Ends whatever mode is active and gives the keyboard and the overlays back.
  void cancel() override;

  // DesktopEvents.
  void on_key(const KeyEvent& event) override;
  void on_capture(const std::string& output, std::uint64_t serial,
                  std::expected<HeldCapture, std::string> result) override;
  void on_configured_redraw() override;
  void on_cancel() override;
  void on_timer(TimerKind kind, std::uint64_t token) override;
  void on_keyboard_focus(bool focused) override;
  void on_inhibitor_inactive() override;

  // Where hints get their controls from. Without a source hints behave as without
  // accessibility: the grid of the focused output is shown instead.
  void set_hint_source(std::unique_ptr<HintSource> source);

  ModeKind mode() const;
  Desktop& desktop();
  const Config& config() const;

  class Controller;

 private:
  explicit App(std::unique_ptr<Controller> controller);

  std::unique_ptr<Controller> controller_;
};

}  // namespace tarvik
