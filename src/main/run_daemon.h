// The daemon's run function: connects to the compositor, builds the controller around the
// desktop, binds the daemon socket and runs the event loop until a source fails.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/command.h"
#include "main/desktop_choice.h"
#include "wayland/daemon_error.h"

namespace tarvik {

// Returns only when the event loop ends; the daemon socket file is removed on every return
// after it was bound.
std::expected<void, DaemonError> run_daemon(const DaemonOptions& options, DesktopChoice choice);

}  // namespace tarvik
