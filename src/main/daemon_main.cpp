// The daemon program, `tarvik-daemon`: the whole of `tarvik` with the daemon linked in. `tarvik
// daemon` replaces itself with this program under the same arguments; run directly, it answers
// every command as `tarvik` does.
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "logging/log.h"
#include "main/entry.h"
#include "main/desktop_choice.h"
#include "main/desktops.h"
#include "main/run_daemon.h"

namespace {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int run_daemon_command(std::string_view display_name, const tarvik::DaemonOptions& options) {
  auto choice = tarvik::choose_desktop(options.compositor, &environment_variable);
  if (!choice) return tarvik::report(display_name, choice.error().message());
  if (choice->desktop == tarvik::DesktopKind::Sway) {
    TARVIK_LOG(Debug, "tarvik::sway", "using Sway IPC socket path={}", choice->sway_socket);
  }
  TARVIK_LOG(Info, "tarvik::wayland", "compositor control chosen control={} reason={}",
             tarvik::desktop_adapter(choice->desktop).control, choice->reason);
  if (auto result = tarvik::run_daemon(options, std::move(*choice)); !result) {
    return tarvik::report(display_name, result.error().message());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away must turn into a write error, here and on every socket, never into
  // a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  auto invocation = tarvik::parse_invocation(argc, argv);
  if (!invocation) return invocation.error();
  if (auto started = tarvik::start_logging(*invocation); !started) return started.error();

  if (const auto* daemon = std::get_if<tarvik::command::Daemon>(&invocation->parsed.command)) {
    // The kernel named the process after this file; process lists and `pkill -x` keep seeing
    // the name users start it by.
    (void)::prctl(PR_SET_NAME, invocation->display_name.c_str());
    return run_daemon_command(invocation->display_name, daemon->options);
  }
  return tarvik::run_client_command(*invocation);
}
