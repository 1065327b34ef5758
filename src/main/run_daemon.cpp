#include "main/run_daemon.h"

#include <csignal>

#include <fmt/format.h>

#include "a11y/atspi_source.h"
#include "app/app.h"
#include "config/config.h"
#include "ipc/daemon_socket.h"
#include "ipc/event_loop.h"
#include "logging/log.h"
#include "logging/logging.h"
#include "main/desktops.h"

namespace tarvik {

namespace {
constexpr const char* kTarget = "tarvik::wayland";
using Kind = DaemonError::Kind;

// A service manager stops the daemon with SIGTERM, a terminal with SIGINT; either must not
// leave a button held by the virtual pointer.
constexpr int kShutdownSignals[] = {SIGTERM, SIGINT};

const char* signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a shutdown signal";
  }
}
}  // namespace

std::expected<void, DaemonError> run_daemon(const DaemonOptions& options, DesktopChoice choice) {
  // Blocked before anything else, so that no thread or child can start with them unblocked
  // and a signal during start-up waits for the loop instead of killing the daemon mid-way.
  if (auto blocked = block_signals(kShutdownSignals); !blocked) {
    return std::unexpected(DaemonError{Kind::EventLoop, blocked.error().message()});
  }

  // Step 1.
  TARVIK_LOG(Info, kTarget, "initializing daemon seat={} config={}", debug_form(options.seat),
             debug_form(options.config));

  // Step 2.
  auto config = load_config(options.config);
  if (!config) return std::unexpected(DaemonError{Kind::Config, config.error().message()});
  const DesktopAdapter& adapter = desktop_adapter(choice.desktop);
  if (!adapter.knows_focused_window && config->scroll.target == ScrollTarget::FocusedWindow) {
    TARVIK_LOG(Warn, kTarget,
               "scroll.target = \"focused-window\" needs the focused window, which the Wayland "
               "protocols do not tell; scrolling at the pointer instead");
  }

  // Steps 3 to 8: the desktop as the chosen adapter opens it.
  auto opened = adapter.open(options, choice);
  if (!opened) return std::unexpected(opened.error());
  DesktopStart& start = *opened->start;

  // Step 9. The loop outlives the controller: the desktop's timers and sources live in it.
  auto loop = EventLoop::create();
  if (!loop) return std::unexpected(DaemonError{Kind::EventLoop, loop.error().message()});

  // Steps 10 and 11.
  start.track(**loop);

  // Step 12.
  auto app = App::create(std::move(opened->desktop), std::move(*config), options.config);
  if (!app) return std::unexpected(DaemonError{Kind::Application, app.error()});
  Desktop& desktop = (*app)->desktop();
  // Controls for hints come from the applications over the accessibility bus, served by this
  // loop; nothing is asked before the first hints request.
  (*app)->set_hint_source(std::make_unique<AtspiHintSource>(**loop, desktop.windows()));

  // Steps 13 to 18.
  if (auto started = start.start(); !started) return std::unexpected(started.error());

  // Step 19. From here on every return discards the guard, which removes the socket file.
  auto bound = bind_daemon_socket();
  if (!bound) return std::unexpected(DaemonError{Kind::Ipc, bound.error().message()});
  SocketPathGuard guard = std::move(bound->guard);

  // Step 20.
  if (auto source = start.register_source(**loop); !source) {
    return std::unexpected(DaemonError{Kind::Source, source.error().message()});
  }
  if (auto listener = add_listener_source(**loop, std::move(bound->socket), **app); !listener) {
    return std::unexpected(DaemonError{Kind::Source, listener.error().message()});
  }

  std::optional<int> stop_signal;
  auto signals = (*loop)->add_signals(kShutdownSignals, [&](int signo) -> EventLoop::Result {
    // A second signal while the first is handled changes nothing: the shutdown is under way.
    if (stop_signal) return {};
    stop_signal = signo;
    TARVIK_LOG(Info, kTarget, "received {}, shutting down", signal_name(signo));
    // Releases held buttons and parks the overlays while the connection is still up.
    (*app)->cancel();
    (*loop)->stop();
    return {};
  });
  if (!signals) return std::unexpected(DaemonError{Kind::Source, signals.error().message()});

  // Steps 21 and 22.
  TARVIK_LOG(Info, kTarget, "daemon started");
  auto ran = (*loop)->run();
  if (!ran) return std::unexpected(DaemonError{Kind::EventLoop, ran.error().message()});

  // Only a signal stops the loop without an error. No new client may find the socket while
  // the last requests reach the compositor.
  { SocketPathGuard removed = std::move(guard); }
  // A roundtrip rather than a flush: the compositor drops a disconnected client's unread
  // requests, and the button releases must not be among them.
  if (auto flushed = desktop.connection().roundtrip(); !flushed) {
    TARVIK_LOG(Warn, kTarget, "cannot flush the Wayland connection while shutting down: {}",
               flushed.error());
  }
  TARVIK_LOG(Info, kTarget, "daemon stopped");
  return {};
}

}  // namespace tarvik
