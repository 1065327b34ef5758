// Sway's window source: the windows on an output, read anew from Sway's tree for every query.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "desktop/window_source.h"
#include "sway/sway_client.h"

namespace tarvik {

class SwayWindowSource final : public desktop::WindowSource {
 public:
  explicit SwayWindowSource(std::string socket_path) : client_(std::move(socket_path)) {}
  std::expected<std::vector<Window>, std::string> windows_on(const std::string& output) override;

 private:
  SwayClient client_;
};

}  // namespace tarvik
