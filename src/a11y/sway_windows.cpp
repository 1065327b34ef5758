#include "a11y/sway_windows.h"

#include <utility>

#include "sway/sway_client.h"

namespace tarvik {

AtspiHintSource::ListWindows sway_window_list(std::string socket_path) {
  using Windows = std::expected<std::vector<SwayWindow>, std::string>;
  if (socket_path.empty()) {
    return [](const std::string&) -> Windows {
      return std::unexpected(std::string("no window tree: the compositor is not Sway"));
    };
  }
  return [client = SwayClient(std::move(socket_path))](const std::string& output) -> Windows {
    auto windows = client.windows_on(output);
    if (!windows) {
      return std::unexpected("cannot read Sway's window tree: " + windows.error().message());
    }
    return std::move(*windows);
  };
}

}  // namespace tarvik
