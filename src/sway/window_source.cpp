#include "sway/window_source.h"

#include <utility>

namespace tarvik {

std::expected<std::vector<Window>, std::string> SwayWindowSource::windows_on(
    const std::string& output) {
  auto windows = client_.windows_on(output);
  if (!windows) {
    return std::unexpected("cannot read Sway's window tree: " + windows.error().message());
  }
  return std::move(*windows);
}

}  // namespace tarvik
