// How much the daemon logs, from errors only to every protocol step.
#pragma once

namespace tarvik {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

}  // namespace tarvik
