// The window list of the daemon's hint source: Sway's tree, read anew for every query.
#pragma once

#include <string>

#include "a11y/atspi_source.h"

namespace tarvik {

// Reads the windows on an output from the Sway instance at `socket_path`; with an empty path
// (a compositor without Sway's IPC) every query answers that there is no window tree.
AtspiHintSource::ListWindows sway_window_list(std::string socket_path);

}  // namespace tarvik
